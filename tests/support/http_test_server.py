"""Loopback HTTP(S) server driven by tests/support/http_server.cpp.

Listens on 127.0.0.1 on a free port and prints "PORT <n>". Then reads one JSON command per line
on stdin and answers on stdout; every text field is hex-encoded so any bytes pass unchanged:
  {"cmd": "route", "key": hex, "method": hex, "responses": [response, ...]}   -> "OK"
      key is a request target with query ("/a?b=1") or a bare path ("/a"); the exact target wins.
      Each request takes the next response; the last one repeats.
      response: {"status", "headers": [[hex, hex]...], "body": hex, "file": hex, "delay_ms",
                 "chunk_size", "chunk_delay_ms", "length": "exact" | "omitted" | "declared",
                 "declared_length", "gate": hex, "gate_after"}
      gate: the answer is held at the named gate until it is released; gate_after -1 holds it
      before the status line, n >= 0 after the first n bytes of the body.
  {"cmd": "release", "gate": hex} -> "OK"; the gate stays open for later requests
  {"cmd": "wait", "gate": hex, "count": n} -> "OK" once n requests reached the gate,
      "ERROR timeout" after 15 s
  {"cmd": "requests"} -> "REQ <method> <target> <header block> <body>" per request, then "END"
  {"cmd": "clear"}    -> "OK" (forgets recorded requests)
The process exits when stdin closes, so it never outlives the test that started it.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time

lock = threading.Lock()
gate_changed = threading.Condition(lock)
gates = {}     # name -> {"open": bool, "arrived": int}
routes = {}    # key -> {"method": str, "responses": [...], "next": int}
recorded = []  # (method, target, header block, body) as bytes


def unhex(text):
    return bytes.fromhex(text)


def gate_of(name):
    return gates.setdefault(name, {"open": False, "arrived": 0})


def pass_gate(name):
    """Blocks the answering thread until the gate `name` is released."""
    with gate_changed:
        gate = gate_of(name)
        gate["arrived"] += 1
        gate_changed.notify_all()
        while not gate["open"]:
            gate_changed.wait()


def pick_response(method, target):
    path = target.split(b"?", 1)[0]
    with lock:
        for key in (target, path):
            route = routes.get(key)
            if route is None or (route["method"] and route["method"] != method):
                continue
            responses = route["responses"]
            index = min(route["next"], len(responses) - 1)
            route["next"] += 1
            return responses[index]
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    tls = False

    def setup(self):
        super().setup()
        if self.tls:
            self.request.settimeout(10)
            self.request.do_handshake()
            self.request.settimeout(None)

    def log_message(self, *args):
        pass

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        header_block = "".join(f"{name}: {value}\r\n" for name, value in self.headers.items())
        method = self.command.encode("latin-1")
        target = self.path.encode("latin-1")
        with lock:
            recorded.append((method, target, header_block.encode("latin-1"), body))

        response = pick_response(method, target)
        if response is None:
            response = {"status": 404, "body": b"not found".hex()}
        time.sleep(response.get("delay_ms", 0) / 1000.0)
        gate = unhex(response.get("gate", ""))
        gate_after = response.get("gate_after", -1)
        if gate and gate_after < 0:
            pass_gate(gate)

        payload = unhex(response.get("body", ""))
        file_name = unhex(response.get("file", ""))
        size = os.path.getsize(file_name) if file_name else len(payload)
        self.send_response(response.get("status", 200))
        for name, value in response.get("headers", []):
            self.send_header(unhex(name).decode("latin-1"), unhex(value).decode("latin-1"))
        mode = response.get("length", "exact")
        if mode == "exact":
            self.send_header("Content-Length", str(size))
        elif mode == "declared":
            self.send_header("Content-Length", str(response.get("declared_length", 0)))
        if mode != "exact":
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        if file_name:
            self.send_file(file_name, size)
        elif gate and gate_after >= 0:
            self.wfile.write(payload[:gate_after])
            self.wfile.flush()
            pass_gate(gate)
            self.wfile.write(payload[gate_after:])
        else:
            self.send_payload(payload, response.get("chunk_size", 0), response.get("chunk_delay_ms", 0))

    def send_payload(self, payload, chunk_size, chunk_delay_ms):
        if chunk_size <= 0:
            self.wfile.write(payload)
            return
        for start in range(0, len(payload), chunk_size):
            self.wfile.write(payload[start:start + chunk_size])
            self.wfile.flush()
            time.sleep(chunk_delay_ms / 1000.0)

    def send_file(self, file_name, size):
        with open(file_name, "rb") as source:
            if self.tls:
                while chunk := source.read(1 << 20):
                    self.wfile.write(chunk)
                return
            offset = 0
            out = self.connection.fileno()
            while offset < size:
                sent = os.sendfile(out, source.fileno(), offset, size - offset)
                if sent == 0:
                    break
                offset += sent

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = serve


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that cancel or distrust the certificate drop connections on purpose


def command_loop():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        kind = command["cmd"]
        if kind == "route":
            with lock:
                routes[unhex(command["key"])] = {
                    "method": unhex(command.get("method", "")),
                    "responses": command["responses"],
                    "next": 0,
                }
            print("OK", flush=True)
        elif kind == "requests":
            with lock:
                lines = [b"REQ " + b" ".join(part.hex().encode() or b"-" for part in entry) for entry in recorded]
            for entry in lines:
                sys.stdout.write(entry.decode() + "\n")
            print("END", flush=True)
        elif kind == "release":
            with gate_changed:
                gate_of(unhex(command["gate"]))["open"] = True
                gate_changed.notify_all()
            print("OK", flush=True)
        elif kind == "wait":
            name = unhex(command["gate"])
            with gate_changed:
                reached = gate_changed.wait_for(lambda: gate_of(name)["arrived"] >= command["count"], timeout=15)
            print("OK" if reached else "ERROR timeout", flush=True)
        elif kind == "clear":
            with lock:
                recorded.clear()
            print("OK", flush=True)
        else:
            print("ERROR unknown command", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        Handler.tls = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    command_loop()
    os._exit(0)


if __name__ == "__main__":
    main()
