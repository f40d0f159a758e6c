#!/usr/bin/env python3
"""The TLS and web-server-front benchmarks, side by side in one run on loopback:

1. HTTPS: zx8-host serve --tls-cert beside nginx with TLS answering the same 401,
   with the same EC P-256 certificate, at 1, 8, 64 and 256 clients: TLS 1.3 full
   handshakes a second (a new connection per request, no resumption) and requests a
   second on kept TLS connections.
2. Round trips per authenticated request: zx8-host get fetching 20 segments through
   nginx in front of auth-serve (docs/nginx-zx8.conf), with the next challenge passed
   through and with it removed from the configuration; nginx's access log counts.
3. The endpoint behind nginx beside nginx alone serving the same file with no
   authentication, on kept connections: authenticated requests a second, with the
   next challenge answered at once (one round trip each) and with a challenge and
   an answer each, against plain requests a second.

run_tls.py BUILD_DIR [--seconds S]
"""
import argparse
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from servers import NGINX, PASSWORD, REALM, USER, free_port, start_host, start_nginx, stop_nginx, wait_for_port  # noqa: E402

CLIENTS = [1, 8, 64, 256]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    csr, ext = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Bench CA")
    openssl("req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    open(ext, "w").write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "1",
            "-extfile", ext)
    return ca, cert, key


def nginx_main(folder, name, body):
    return (f"worker_processes {os.cpu_count()};\npid {folder}/{name}.pid;\nerror_log {folder}/{name}-error.log warn;\n"
            f"events {{ worker_connections 8192; }}\nhttp {{\n  client_body_temp_path {folder}/tmp;\n"
            f"  proxy_temp_path {folder}/tmp;\n  fastcgi_temp_path {folder}/tmp;\n  uwsgi_temp_path {folder}/tmp;\n"
            f"  scgi_temp_path {folder}/tmp;\n  keepalive_requests 1000000;\n"
            f"  types {{ application/vnd.apple.mpegurl m3u8; video/mp2t ts; }}\n{body}\n}}\n")


def tls_load(build, port, ca, clients, seconds, keep_alive):
    args = [os.path.join(build, "bench", "tls", "zx8_tls_load"), "--port", str(port), "--cacert", ca, "--clients",
            str(clients), "--seconds", str(seconds)]
    if keep_alive:
        args.append("--keep-alive")
    rate, errors = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()
    return float(rate), int(errors)


def http_load(build, port, clients, seconds, pairs, path, next_challenge=False):
    args = [os.path.join(build, "bench", "http", "zx8_http_load"), "--port", str(port), "--clients", str(clients),
            "--seconds", str(seconds), "--keep-alive", "--path", path, "--user", USER, "--password", PASSWORD,
            "--realm", REALM]
    if pairs:
        args.append("--pairs")
    if next_challenge:
        args.append("--next")
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()
    return float(out[3] if pairs else out[0]), int(out[4])


def machine():
    model = "unknown CPU"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    return f"{model}, {os.cpu_count()} cores, Linux {platform.release()}"


def front_config(folder, endpoint_port, listen_port, root, cert, key, next_challenge=True):
    text = open(os.path.join(SOURCE, "docs", "nginx-zx8.conf")).read()
    text = text.replace("127.0.0.1:8090", f"127.0.0.1:{endpoint_port}")
    text = text.replace("listen 443 ssl;", f"listen 127.0.0.1:{listen_port} backlog=4096;")
    text = text.replace("/etc/zx8-host/media.pem", cert).replace("/etc/zx8-host/media.key", key)
    text = text.replace("/srv/media", root)
    if not next_challenge:
        text = text.replace("add_header ZX8-Next-Challenge $zx8_next always;", "")
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=3)
    options = parser.parse_args()
    build, seconds = options.build, options.seconds
    folder = tempfile.mkdtemp(prefix="zx8-tls-bench-")
    os.chmod(folder, 0o755)  # nginx's workers read the files as another user
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    ca, cert, key = make_certificates(folder)
    print(f"Machine: {machine()}; nginx {subprocess.run([NGINX, '-v'], capture_output=True, text=True).stderr.strip()}")

    # 1. HTTPS beside nginx with TLS.
    serve_port, serve = start_host(build, folder, "serve", "--tls-cert", cert, "--tls-key", key)
    nginx_port = free_port()
    text = open(os.path.join(HERE, "nginx_tls.conf.in")).read()
    text = (text.replace("@PREFIX@", folder).replace("@PORT@", str(nginx_port)).replace("@CERT@", cert)
            .replace("@KEY@", key).replace("@WORKERS@", str(os.cpu_count())))
    nginx_pid = start_nginx(folder, "nginx-tls", text)
    wait_for_port(nginx_port)
    print("\n| Clients | Handshakes/s serve | nginx | ratio | Kept-alive req/s serve | nginx | ratio |")
    print("|---|---|---|---|---|---|---|")
    for clients in CLIENTS:
        row = []
        for keep in (False, True):
            ours, e1 = tls_load(build, serve_port, ca, clients, seconds, keep)
            theirs, e2 = tls_load(build, nginx_port, ca, clients, seconds, keep)
            row.append(f"{ours:,.0f} | {theirs:,.0f} | {ours / theirs:.2f}×" + (f" ({e1}/{e2} errors)" if e1 or e2 else ""))
        print(f"| {clients} | " + " | ".join(row) + " |")
    serve.send_signal(signal.SIGTERM)
    serve.wait()
    stop_nginx(nginx_pid)

    # 2 and 3: auth-serve behind nginx, and nginx alone.
    root = os.path.join(folder, "media")
    os.makedirs(root)
    segments = [f"seg{i}.ts" for i in range(20)]
    for name in segments:
        open(os.path.join(root, name), "wb").write(os.urandom(188 * 100))
    endpoint_port, endpoint = start_host(build, folder, "auth-serve", "--trusted-proxy", "127.0.0.1")
    print("\n| Next challenge | Requests in nginx's log for 20 segments | Round trips per segment | Time for 20 |")
    print("|---|---|---|---|")
    for with_next in (True, False):
        port = free_port()
        name = "front-next" if with_next else "front-plain"
        access = os.path.join(folder, name + ".access.log")
        body = f"  access_log {access};\n" + front_config(folder, endpoint_port, port, root, cert, key, with_next)
        pid = start_nginx(folder, name, nginx_main(folder, name, body))
        wait_for_port(port)
        urls = [f"http://127.0.0.1:{port}/{s}" for s in segments]
        started = time.time()
        got = subprocess.run([os.path.join(build, "zx8-host"), "get", *urls, "-u", USER, "--password-stdin",
                              "--prefs", os.path.join(folder, "prefs")],
                             input=(PASSWORD + "\n").encode(), capture_output=True)
        took = (time.time() - started) * 1000
        if got.returncode != 0:
            sys.exit("get failed: " + got.stderr.decode(errors="replace"))
        time.sleep(0.5)  # nginx writes a request's line after its answer went out
        lines = sum(1 for _ in open(access))
        print(f"| {'passed through' if with_next else 'removed'} | {lines} | {lines / 20:.2f} | {took:.0f} ms |")
        stop_nginx(pid)

    front_port, alone_port = free_port(), free_port()
    body = ("  access_log off;\n" + front_config(folder, endpoint_port, front_port, root, cert, key) +
            f"\n  server {{ listen 127.0.0.1:{alone_port} backlog=4096; root {root}; }}\n")
    pid = start_nginx(folder, "front", nginx_main(folder, "front", body))
    wait_for_port(front_port)
    wait_for_port(alone_port)
    print("\n| Clients | nginx alone, no authentication | behind nginx, next challenge answered | ratio "
          "| behind nginx, a 401 every time | ratio |")
    print("|---|---|---|---|---|---|")
    def fresh_endpoint():
        # The used-nonce set in memory holds 2^18 nonces for five minutes and answers 503
        # past that, which these runs reach: each gets an endpoint of its own, on the same port.
        nonlocal endpoint
        endpoint.send_signal(signal.SIGTERM)
        endpoint.wait()
        endpoint = start_host(build, folder, "auth-serve", "--trusted-proxy", "127.0.0.1", port=endpoint_port)[1]

    for clients in CLIENTS:
        alone, e0 = http_load(build, alone_port, clients, seconds, False, "/seg0.ts")
        fresh_endpoint()
        early, e1 = http_load(build, front_port, clients, seconds, True, "/seg0.ts", next_challenge=True)
        fresh_endpoint()
        pairs, e2 = http_load(build, front_port, clients, seconds, True, "/seg0.ts")
        errors = f" ({e0}/{e1}/{e2} errors)" if e0 or e1 or e2 else ""
        print(f"| {clients} | {alone:,.0f} | {early:,.0f} | {early / alone:.2f}× | {pairs:,.0f} | "
              f"{pairs / alone:.2f}×{errors} |")
    stop_nginx(pid)
    endpoint.send_signal(signal.SIGTERM)
    endpoint.wait()
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
