#!/usr/bin/env python3
# A web server for the HTTP tests that goes wrong on cue. It serves the files under
# ROOT on 127.0.0.1 at a free port, which it writes to PORT_FILE once it listens,
# and ends by itself after LIFETIME seconds. The first part of a path names the
# fault, the rest the file:
#   /plain/F          ranges as a web server serves them
#   /cut-once-N/F     the first response stops after N bytes of body and closes
#   /cut-at-N/F       every response stops at byte N of the file and closes
#   /busy-once/F      the first request gets 503, the others are served
#   /busy/F           every request gets 503
#   /stall-once-N/F   the first response sends N bytes, then nothing for 30 s
#   /grow/F           after the first response the file is 1000 bytes longer
#   /shrink/F         after the first response the file is 1000 bytes shorter
#   /retag/F          after the first response the file has another ETag
#   /norange/F        no ranges: every answer is 200 with the whole file
#   /redirect-K/F     K redirects, then the file
#   /loop/F           redirects to itself for ever
#   /status-N/F       status N with a short body
# usage: http_fault_server.py ROOT PORT_FILE [LIFETIME]
import http.server
import os
import re
import socketserver
import sys
import threading
import time

root = os.path.abspath(sys.argv[1])
port_file = sys.argv[2]
lifetime = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0

seen = set()  # the faults that happen once, and have
seen_lock = threading.Lock()


def first_time(key):
    with seen_lock:
        if key in seen:
            return False
        seen.add(key)
        return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def simple(self, status, body=b'', headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split('/', 2)
        if len(parts) < 3:
            return self.simple(404, b'no such file\n')
        fault, name = parts[1], parts[2]
        path = os.path.realpath(os.path.join(root, name))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return self.simple(404, b'no such file\n')
        m = re.fullmatch(r'status-(\d+)', fault)
        if m:
            return self.simple(int(m.group(1)), b'refused\n')
        m = re.fullmatch(r'redirect-(\d+)', fault)
        if m:
            k = int(m.group(1))
            to = '/plain/' + name if k <= 1 else '/redirect-%d/%s' % (k - 1, name)
            return self.simple(302, headers=[('Location', to)])
        if fault == 'loop':
            return self.simple(302, headers=[('Location', self.path)])
        if fault == 'busy' or (fault == 'busy-once' and first_time(self.path)):
            return self.simple(503, b'busy\n')
        with open(path, 'rb') as f:
            data = f.read()
        etag = '"1"'
        if fault in ('grow', 'shrink', 'retag') and not first_time(self.path):
            if fault == 'grow':
                data += bytes(1000)
            elif fault == 'shrink':
                data = data[:-1000]
            else:
                etag = '"2"'
        size = len(data)
        first, last = 0, size - 1
        ranged = False
        m = re.fullmatch(r'bytes=(\d+)-(\d*)', self.headers.get('Range', ''))
        if m and fault != 'norange':
            first = int(m.group(1))
            if m.group(2):
                last = min(int(m.group(2)), size - 1)
            if first >= size:
                return self.simple(416, headers=[('Content-Range', 'bytes */%d' % size)])
            ranged = True
        body = data[first:last + 1]
        self.send_response(206 if ranged else 200)
        self.send_header('Content-Type', 'video/mp4')
        self.send_header('Accept-Ranges', 'none' if fault == 'norange' else 'bytes')
        self.send_header('ETag', etag)
        if ranged:
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (first, last, size))
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        send = len(body)
        m = re.fullmatch(r'(cut-once|stall-once|cut-at)-(\d+)', fault)
        if m:
            n = int(m.group(2))
            if m.group(1) == 'cut-at':
                send = max(0, min(send, n - first))
            elif first_time(self.path):
                send = min(send, n)
            else:
                m = None
        self.wfile.write(body[:send])
        self.wfile.flush()
        if m and send < len(body):
            if m.group(1) == 'stall-once':
                time.sleep(30)
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(('127.0.0.1', 0), Handler)
threading.Timer(lifetime, lambda: os._exit(0)).start()
with open(port_file + '.part', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + '.part', port_file)
server.serve_forever()
