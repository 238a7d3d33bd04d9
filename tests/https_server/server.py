#!/usr/bin/python3
"""A small HTTPS server on loopback for the online services' tests (standard library only).

    server.py DIR HOST [HOST...]

Makes a test PKI in DIR with the openssl tool, then serves on four loopback listeners:
  trusted    TLS, a certificate for every HOST, 127.0.0.1 and localhost, from the trusted root
  untrusted  TLS, a certificate for the same names from a second root that no test trusts
  wronghost  TLS, a certificate from the trusted root for another name only
  plain      plain HTTP; every hit is logged like the others, so a test can show there was none
  proxy      an HTTP proxy that only tunnels: CONNECT to any host and port is answered
             "200 Connection established" and joined to the trusted listener, so a client
             that sends its requests through it reaches the routes below under any host name
When every listener is up it writes DIR/ports.json ({"trusted": port, ...}) and DIR/pki.json
(the file names of the trusted root and the untrusted root) by rename, so a reader never sees
half a file. It runs until it is sent SIGTERM.

Routes come from DIR/routes.json, read again for every request, so a test changes them by
rewriting that file (by rename). Keys are paths without the query; values are objects:
  status       the status code (200)
  headers      [[name, value], ...] sent as given
  body / body_b64   the body as text or as Base64 ("")
  length       "declared" (Content-Length, the default), "none" (no length: the body ends when
               the connection closes) or "chunked"
  chunk_size   write the body in pieces of this many bytes (all at once)
  delay_ms     pause before each piece (0)
  cut_after    declare the whole length but close the connection after this many bytes
  first_status the status of the first request of this path (empty body); later ones get the route
Built-in paths, for any HOST:
  /redirect/N/REST   302 to /redirect/N-1/REST, and /redirect/1/REST to /REST: N redirects
  /to-plain/REST     302 to http://127.0.0.1:{plain port}/REST
Anything else answers 404 with an empty body.
The key "CONNECT" in routes.json makes the proxy refuse every tunnel with that route's status
and headers (for example {"status": 407, "headers": [["Proxy-Authenticate", "Basic"]]}).

Every request is appended to DIR/requests.jsonl as one JSON line:
  {"listener": ..., "method": ..., "path": ..., "headers": [[name, value], ...]}
with the headers in the order they arrived (a tunnel request: method "CONNECT", path HOST:PORT).
"""

import base64
import http.server
import json
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_root(directory, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".pem", "-days", "3", "-subj", "/CN=" + name,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=directory)


def make_leaf(directory, name, root, dns_names, ip_addresses):
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + dns_names[0], cwd=directory)
    alt = ",".join(["DNS:" + n for n in dns_names] + ["IP:" + a for a in ip_addresses])
    with open(os.path.join(directory, name + ".ext"), "w") as f:
        f.write("subjectAltName=" + alt + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", root + ".pem", "-CAkey", root + ".key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext", cwd=directory)


def make_pki(directory, hosts):
    names = list(dict.fromkeys(hosts + ["localhost"]))
    make_root(directory, "test-root")
    make_root(directory, "untrusted-root")
    make_leaf(directory, "trusted", "test-root", names, ["127.0.0.1"])
    make_leaf(directory, "untrusted", "untrusted-root", names, ["127.0.0.1"])
    make_leaf(directory, "wronghost", "test-root", ["wrong-host.invalid"], [])


def write_by_rename(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, listener, context, state):
        self.listener = listener
        self.context = context
        self.state = state
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        if self.context is not None:
            # The handshake runs in the request's own thread, so a client that stalls or refuses
            # the certificate never holds up the next connection.
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are part of the tests


class State:
    def __init__(self, directory):
        self.directory = directory
        self.log_lock = threading.Lock()
        self.plain_port = 0
        self.trusted_port = 0
        self.hits = {}

    def routes(self):
        try:
            with open(os.path.join(self.directory, "routes.json")) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def log(self, entry):
        line = json.dumps(entry) + "\n"
        with self.log_lock:
            with open(os.path.join(self.directory, "requests.jsonl"), "a") as f:
                f.write(line)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        state = self.server.state
        state.log({"listener": self.server.listener, "method": "GET", "path": self.path,
                   "headers": [[k, v] for k, v in self.headers.items()]})
        path = self.path.split("?", 1)[0]
        parts = path.split("/")
        if len(parts) >= 3 and parts[1] == "redirect" and parts[2].isdigit():
            n = int(parts[2])
            rest = "/".join(parts[3:])
            target = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
            return self.send_route({"status": 302, "headers": [["Location", target]]})
        if len(parts) >= 2 and parts[1] == "to-plain":
            target = "http://127.0.0.1:%d/%s" % (state.plain_port, "/".join(parts[2:]))
            return self.send_route({"status": 302, "headers": [["Location", target]]})
        route = state.routes().get(path)
        if route is None:
            return self.send_route({"status": 404})
        with state.log_lock:
            state.hits[path] = state.hits.get(path, 0) + 1
            first = state.hits[path] == 1
        if first and "first_status" in route:
            return self.send_route({"status": route["first_status"]})
        self.send_route(route)

    def send_route(self, route):
        body = route.get("body", "").encode()
        if "body_b64" in route:
            body = base64.b64decode(route["body_b64"])
        length = route.get("length", "declared")
        status = route.get("status", 200)
        self.send_response_only(status)
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        bodyless = status in (204, 304) or 100 <= status < 200
        if length == "declared" and not bodyless:
            self.send_header("Content-Length", str(len(body)))
        elif length == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif length == "none":
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if bodyless:
            return
        if "cut_after" in route:
            body = body[: route["cut_after"]]
            self.close_connection = True
        size = route.get("chunk_size") or max(len(body), 1)
        delay = route.get("delay_ms", 0) / 1000.0
        for start in range(0, len(body), size):
            if delay:
                time.sleep(delay)
            piece = body[start:start + size]
            if length == "chunked":
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.wfile.write(piece)
            self.wfile.flush()
        if length == "chunked" and "cut_after" not in route:
            self.wfile.write(b"0\r\n\r\n")
        if length == "none" and "cut_after" not in route and self.server.context is not None:
            # A body that ends with the connection ends cleanly only with the TLS close notice.
            try:
                self.connection.settimeout(5)
                self.connection.unwrap()
            except (OSError, ValueError):
                pass
        if "cut_after" in route:
            # Close at once, without the TLS close notice a clean end would send.
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        state = self.server.state
        state.log({"listener": "proxy", "method": "CONNECT", "path": self.path,
                   "headers": [[k, v] for k, v in self.headers.items()]})
        refusal = state.routes().get("CONNECT")
        if refusal is not None:
            self.close_connection = True
            return self.refuse(refusal)
        try:
            upstream = socket.create_connection(("127.0.0.1", state.trusted_port), timeout=10)
        except OSError:
            return self.refuse({"status": 502})
        self.send_response_only(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        upstream.settimeout(None)
        self.connection.settimeout(None)
        peers = {self.connection: upstream, upstream: self.connection}
        try:
            while True:
                readable, _, _ = select.select(list(peers), [], [], 30)
                if not readable:
                    return
                for sock in readable:
                    data = sock.recv(65536)
                    if not data:
                        return
                    peers[sock].sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    def refuse(self, route):
        body = route.get("body", "").encode()
        self.send_response_only(route.get("status", 403))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class ProxyServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, state):
        self.listener = "proxy"
        self.state = state
        super().__init__(("127.0.0.1", 0), ProxyHandler)

    def handle_error(self, request, client_address):
        pass


def tls_context(directory, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(os.path.join(directory, name + ".pem"), os.path.join(directory, name + ".key"))
    return context


def main():
    directory, hosts = sys.argv[1], sys.argv[2:]
    make_pki(directory, hosts)
    state = State(directory)
    servers = {
        "trusted": Server("trusted", tls_context(directory, "trusted"), state),
        "untrusted": Server("untrusted", tls_context(directory, "untrusted"), state),
        "wronghost": Server("wronghost", tls_context(directory, "wronghost"), state),
        "plain": Server("plain", None, state),
        "proxy": ProxyServer(state),
    }
    state.plain_port = servers["plain"].server_address[1]
    state.trusted_port = servers["trusted"].server_address[1]
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    write_by_rename(os.path.join(directory, "pki.json"), json.dumps({
        "trusted_root": os.path.join(directory, "test-root.pem"),
        "untrusted_root": os.path.join(directory, "untrusted-root.pem"),
    }))
    write_by_rename(os.path.join(directory, "ports.json"),
                    json.dumps({name: s.server_address[1] for name, s in servers.items()}))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    # A test that dies without stopping its server leaves it to end on its own.
    parent = os.getppid()
    while not stop.wait(0.5):
        if os.getppid() != parent:
            break


if __name__ == "__main__":
    main()
