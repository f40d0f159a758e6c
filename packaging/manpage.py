#!/usr/bin/env python3
"""Writes zx8-host(1) and its bash completion from the program itself, so neither
drifts from it.

The options of every subcommand come from its --help; the exit codes from
tools/common/exit_codes.h; the prose around them from zx8-host.1.in.
Usage: manpage.py PROGRAM SOURCE_DIR MAN_PAGE COMPLETION
"""
import datetime
import os
import re
import subprocess
import sys


def roff(text):
    # The build's own path of the module means nothing to a reader of the installed page.
    text = re.sub(r"\(default: /\S*zx8auth\.so\)", "(default: the module beside the program, else the installed one)", text)
    text = text.replace("\\", "\\\\").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.M)


def run_help(program, words):
    env = dict(os.environ, COLUMNS="200")
    out = subprocess.run([program, *words, "--help"], capture_output=True, text=True, env=env, check=True).stdout
    return out


def parse_help(text):
    """(description, usage, [(names, text)], [(subcommand, text)])"""
    lines = text.splitlines()
    description = lines[0].strip() if lines else ""
    usage = ""
    options, subcommands, positionals = [], [], []
    section = None
    for line in lines[1:]:
        if line.startswith("Usage:"):
            usage = line[len("Usage:"):].strip()
            continue
        if re.match(r"^[A-Z][a-z]+:$", line):
            section = line[:-1]
            continue
        if not line.strip():
            continue
        m = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
        if m and not line.startswith("      "):
            entry = [m.group(1).strip(), (m.group(2) or "").strip()]
            target = {"Options": options, "Subcommands": subcommands, "Positionals": positionals}.get(section)
            if target is not None:
                target.append(entry)
        elif section and line.startswith("      "):
            target = {"Options": options, "Subcommands": subcommands, "Positionals": positionals}.get(section)
            if target:
                target[-1][1] = (target[-1][1] + " " + line.strip()).strip()
    return description, usage, positionals, options, subcommands


def exit_codes(source_dir):
    header = open(os.path.join(source_dir, "tools/common/exit_codes.h")).read()
    codes = re.findall(r"k\w+\s*=\s*(\d+),?[ \t]*(?://[ \t]*(.*))?", header)
    return [(code, text or "success") for code, text in codes]


def command_section(program, words, out):
    description, usage, positionals, options, subcommands = parse_help(run_help(program, words))
    name = " ".join(words)
    usage = re.sub(r"^\S*zx8-host", "zx8-host", usage)
    out.append(".SS " + roff(name))
    out.append(roff(description) + ".")
    out.append(".PP\n.B " + roff(usage))
    for names, text in positionals + [o for o in options if not o[0].startswith("-h,")]:
        out.append(".TP\n.B " + roff(names) + "\n" + roff(text))
    for sub, _ in subcommands:
        command_section(program, words + [sub], out)


def option_words(options):
    words = []
    for names, _ in options:
        for name in names.split()[0].split(","):
            if name.startswith("-"):
                words.append(name)
    return words


def completion(program):
    """A bash completion: the subcommands, then each one's options."""
    cases = []

    def walk(words):
        _, _, _, options, subcommands = parse_help(run_help(program, words))
        subs = [sub for sub, _ in subcommands]
        cases.append('        "%s") words="%s" ;;' % (" ".join(words), " ".join(subs + option_words(options))))
        for sub in subs:
            walk(words + [sub])

    walk([])
    return """# bash completion for zx8-host, written from its --help
_zx8_host()
{
    local cur=${COMP_WORDS[COMP_CWORD]} path="" word words i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == -* ]] && continue
        case " $(_zx8_host_words "$path") " in
            *" $word "*) path=${path:+$path }$word ;;
        esac
    done
    COMPREPLY=($(compgen -W "$(_zx8_host_words "$path")" -- "$cur"))
    [[ $cur != -* && ${#COMPREPLY[@]} -eq 0 ]] && COMPREPLY=($(compgen -f -- "$cur"))
}
_zx8_host_words()
{
    local words=""
    case "$1" in
%s
    esac
    echo "$words"
}
complete -F _zx8_host zx8-host
""" % "\n".join(cases)


def main():
    program, source_dir, output, completion_output = sys.argv[1:5]
    template = open(os.path.join(source_dir, "packaging/zx8-host.1.in")).read()
    version = subprocess.run([program, "--version"], capture_output=True, text=True).stdout.strip().split()[-1]
    _, _, _, options, subcommands = parse_help(run_help(program, []))
    commands = []
    for names, text in options:
        if not names.startswith("-h,"):
            commands.append(".TP\n.B " + roff(names) + "\n" + roff(text))
    for sub, _ in subcommands:
        command_section(program, [sub], commands)
    codes = "".join(".TP\n.B %s\n%s\n" % (code, roff(text)) for code, text in exit_codes(source_dir))
    epoch = os.environ.get("SOURCE_DATE_EPOCH")  # reproducible builds set it
    date = (datetime.datetime.utcfromtimestamp(int(epoch)).date() if epoch else datetime.date.today()).isoformat()
    page = template.replace("@VERSION@", version).replace("@DATE@", date)
    page = page.replace("@COMMANDS@\n", "\n".join(commands) + "\n").replace("@EXIT_CODES@\n", codes)
    with open(output, "w") as f:
        f.write(page)
    with open(completion_output, "w") as f:
        f.write(completion(program))


if __name__ == "__main__":
    main()
