#!/usr/bin/env python3
"""A throw-away RFC 3161 time-stamp server on the loopback address, for the release tests.
Every request is answered by `openssl ts -reply` with the TSA key and certificate in DIR.

    tsa-server.py DIR PORTFILE

DIR holds tsa.key, tsa.pem (extended key usage timeStamping) and ca.pem (its root). The server
listens on a free port of 127.0.0.1, writes the port number to PORTFILE and serves until it is
killed.
"""
import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = """\
[tsa]
default_tsa = wren_tsa
[wren_tsa]
serial = {dir}/serial
crypto_device = builtin
signer_cert = {dir}/tsa.pem
certs = {dir}/ca.pem
signer_key = {dir}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "query.tsq"), "wb") as f:
                f.write(query)
            result = subprocess.run(
                ["openssl", "ts", "-reply", "-config", self.server.config, "-queryfile",
                 os.path.join(tmp, "query.tsq"), "-out", os.path.join(tmp, "reply.tsr")],
                capture_output=True)
            if result.returncode != 0:
                sys.stderr.write(result.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(os.path.join(tmp, "reply.tsr"), "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, format, *args):
        pass


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    directory, portfile = os.path.abspath(sys.argv[1]), sys.argv[2]
    config = os.path.join(directory, "tsa.cnf")
    with open(config, "w") as f:
        f.write(CONFIG.format(dir=directory))
    with open(os.path.join(directory, "serial"), "w") as f:
        f.write("01\n")
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.config = config
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
