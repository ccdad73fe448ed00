"""Runs moto's S3 server single-threaded on a free 127.0.0.1 port.

Prints the port on the first line of standard output, then serves until it
is killed. A single thread serves one request at a time, so moto's check of
a conditional put and the write that follows it cannot interleave with
another request: the tests can race create-if-absent puts against it.
"""
import logging
import sys

try:
    from moto.moto_server.werkzeug_app import DomainDispatcherApplication, create_backend_app
    from werkzeug.serving import make_server
except ImportError as error:
    sys.stderr.write(
        f"moto_launcher: the python package moto (5.x, which provides moto_server) "
        f"is not importable by {sys.executable}: {error}\n")
    sys.exit(3)

logging.getLogger("werkzeug").setLevel(logging.ERROR)
app = DomainDispatcherApplication(create_backend_app)
server = make_server("127.0.0.1", 0, app, threaded=False)
print(server.server_port, flush=True)
server.serve_forever()
