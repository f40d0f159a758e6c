"""Starting and stopping the servers that the load benchmarks (bench/http/run_http.py,
bench/tls/run_tls.py) measure: zx8-host's servers and nginx, each on a free
loopback port, optionally pinned to a CPU set, each writing under the run's folder."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

USER, PASSWORD, REALM = "alice", "wonderland", "Media"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"nothing listens on port {port}")


def cpu_text(cpus):
    """[0, 1, 2, 3, 8] -> '0-3,8'"""
    parts, start = [], None
    for i, cpu in enumerate(cpus):
        if start is None:
            start = cpu
        if i + 1 == len(cpus) or cpus[i + 1] != cpu + 1:
            parts.append(str(start) if start == cpu else f"{start}-{cpu}")
            start = None
    return ",".join(parts)


def pinned(command, cpus):
    """The command run on the CPUs given (taskset), or anywhere without."""
    return (["taskset", "-c", cpu_text(cpus)] if cpus else []) + command


def start_host(build, folder, command, *extra, cpus=None, port=0):
    """zx8-host COMMAND on the port (0: one of its choosing), with a store holding the
    benchmark's user (made on first use); returns the port and the process."""
    host = os.path.join(build, "zx8-host")
    store = os.path.join(folder, "users.db")
    if not os.path.exists(store):
        subprocess.run([host, "user", "add", "--store", store, "--realm", REALM, "--password-stdin", USER],
                       input=PASSWORD + "\n", text=True, check=True, stdout=subprocess.DEVNULL)
    log = open(os.path.join(folder, command + ".log"), "a")
    arguments = [host, command, "--store", store, "--realm", REALM, "--listen", f"127.0.0.1:{port}", *extra]
    process = subprocess.Popen(pinned(arguments, cpus), stdout=subprocess.PIPE, stderr=log, text=True)
    line = process.stdout.readline()
    match = re.search(r"127\.0\.0\.1:(\d+)", line)
    if not match:
        process.kill()
        sys.exit(f"zx8-host {command} did not start: {line}")
    return int(match.group(1)), process


def stop_host(process):
    if process is not None and process.poll() is None:
        process.terminate()
        process.wait(timeout=5)


def start_nginx(folder, name, text, cpus=None):
    """nginx with the configuration text (which names its own port and pid file
    under folder); returns the pid file."""
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    config = os.path.join(folder, name + ".conf")
    open(config, "w").write(text)
    subprocess.run(pinned([NGINX, "-p", folder, "-c", config, "-e", os.path.join(folder, name + "-error.log")], cpus),
                   check=True)
    return os.path.join(folder, name + ".pid")


def stop_nginx(pid_file):
    try:
        os.kill(int(open(pid_file).read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    time.sleep(0.3)
