#!/usr/bin/env python3
"""A loopback stand-in for the support-log service.

Usage: support_log_server.py OUTDIR. Prints the port it listens on, then for
every POST stores each file part of the multipart body as OUTDIR/<file name>
and appends "<part name> <file name> <path>" to OUTDIR/requests.txt. The
reply body is the bytes of OUTDIR/reply (b"true" when it is missing). It
ends when its standard input closes.
"""
import http.server
import os
import sys
import threading


def parts(body, boundary):
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk.lstrip(b"\r\n").partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        name = filename = ""
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-disposition:"):
                for item in line.decode("utf-8", "replace").split(";"):
                    key, _, value = item.strip().partition("=")
                    if key == "name":
                        name = value.strip('"')
                    elif key == "filename":
                        filename = value.strip('"')
        yield name, filename, data


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        outdir = self.server.outdir
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        ctype = self.headers.get("Content-Type", "")
        boundary = ctype.partition("boundary=")[2].strip('"').encode()
        with open(os.path.join(outdir, "requests.txt"), "a") as log:
            for name, filename, data in parts(body, boundary):
                safe = os.path.basename(filename) or "unnamed"
                path = os.path.join(outdir, safe)
                with open(path, "wb") as f:
                    f.write(data)
                log.write("%s %s %s %s\n" % (self.path, name, filename, path))
        try:
            with open(os.path.join(outdir, "reply"), "rb") as f:
                reply = f.read()
        except OSError:
            reply = b"true"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.outdir = sys.argv[1]
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
