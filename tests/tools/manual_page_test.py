#!/usr/bin/env python3
"""The manual page the build made is in step with the program: every long option
of every subcommand's --help is in it, and it renders with man -l without a
complaint. Read from --help here, independently of the generator's own reading.

manual_page_test.py PROGRAM PAGE
"""
import os
import re
import subprocess
import sys


def help_of(program, words):
    env = dict(os.environ, COLUMNS="200")
    return subprocess.run([program, *words, "--help"], capture_output=True, text=True, env=env, check=True).stdout


def walk(program, words, found):
    text = help_of(program, words)
    found[" ".join(words) or "zx8-host"] = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", text)) - {"--help"})
    in_subcommands = False
    for line in text.splitlines():
        if re.match(r"^[A-Z][a-z]+:$", line):
            in_subcommands = line == "Subcommands:"
            continue
        match = re.match(r"^  (\S+)", line)
        if in_subcommands and match:
            walk(program, words + [match.group(1)], found)


def main():
    program, page = sys.argv[1:3]
    options = {}
    walk(program, [], options)
    if len(options) < 8:  # zx8-host, demo, user and its five, serve, get (and the RTSP ones)
        sys.exit("too few subcommands read from --help: %s" % sorted(options))
    source = open(page).read()
    env = dict(os.environ, MANWIDTH="300", LC_ALL="C.UTF-8")
    rendered = subprocess.run(["man", "-l", "--warnings", page], capture_output=True, text=True, env=env)
    if rendered.returncode != 0 or rendered.stderr.strip():
        sys.exit("man -l %s: %s" % (page, rendered.stderr.strip() or rendered.returncode))
    text = re.sub(r".\x08", "", rendered.stdout)  # overstriking, where a pager would show bold
    missing = []
    for command, names in options.items():
        for name in names:
            if name.replace("-", "\\-") not in source or name not in text:
                missing.append("%s %s" % (command, name))
    for section in ("COMMANDS AND OPTIONS", "CONFIGURATION", "METRICS", "LOG", "EXIT STATUS", "SIGNALS", "FILES"):
        if section not in text:
            missing.append("section " + section)
    if missing:
        sys.exit("the manual page lacks: " + ", ".join(missing))
    print("%d subcommands, %d options, all in %s" % (len(options), sum(map(len, options.values())), page))


if __name__ == "__main__":
    main()
