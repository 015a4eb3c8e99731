#!/usr/bin/python3
"""Asks the ScreenCast portal of the session bus for one monitor stream.

CreateSession -> SelectSources(types=1, persist_mode) -> Start ->
OpenPipeWireRemote, then prints the Start results as one JSON line:
{"streams": [{"node_id": N, "position": [x, y], "size": [w, h], ...}],
 "restore_token": "..." (only if the portal returned one), "fd_ok": true}
and closes the session.

Usage: portal_cast.py [--persist-mode N] [--restore-token TOKEN] [--hold S]
  --hold S keeps the session (and the PipeWire remote) open S seconds.
Exit status: 0 on success, 3 if the portal refused or failed.
"""
import argparse
import json
import os
import sys
import time

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = 'org.freedesktop.portal.Desktop'
OBJ_PATH = '/org/freedesktop/portal/desktop'
IFACE = 'org.freedesktop.portal.ScreenCast'
TIMEOUT_S = 15
SOURCE_MONITOR = 1


class PortalError(Exception):
    pass


def plain(value):
    """A GLib-unpacked value as something json can write."""
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


class ScreenCast:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace('.', '_')
        self.serial = 0
        self.session = None

    def request(self, method, signature, args):
        """Calls a portal method and waits for its Request::Response."""
        self.serial += 1
        token = 'cast%d_%d' % (os.getpid(), self.serial)
        path = '%s/request/%s/%s' % (OBJ_PATH, self.sender, token)
        loop = GLib.MainLoop()
        answer = {}

        def on_response(_conn, _sender, _path, _iface, _signal, params):
            answer['code'], answer['results'] = params.unpack()
            loop.quit()

        # Subscribed before the call, so a fast response is not missed.
        sub = self.bus.signal_subscribe(
            BUS_NAME, 'org.freedesktop.portal.Request', 'Response', path,
            None, Gio.DBusSignalFlags.NONE, on_response)
        args[-1]['handle_token'] = GLib.Variant('s', token)
        timer = GLib.timeout_add_seconds(TIMEOUT_S, loop.quit)
        try:
            self.bus.call_sync(BUS_NAME, OBJ_PATH, IFACE, method,
                               GLib.Variant(signature, tuple(args)),
                               GLib.VariantType('(o)'), Gio.DBusCallFlags.NONE,
                               TIMEOUT_S * 1000, None)
            loop.run()
        finally:
            if 'code' in answer:
                GLib.source_remove(timer)
            self.bus.signal_unsubscribe(sub)
        if 'code' not in answer:
            raise PortalError('%s: no response within %d s' % (method, TIMEOUT_S))
        if answer['code'] != 0:
            raise PortalError('%s: response %d (1 = cancelled, 2 = failed)'
                              % (method, answer['code']))
        return answer['results']

    def open(self, persist_mode, restore_token):
        res = self.request('CreateSession', '(a{sv})', [
            {'session_handle_token': GLib.Variant('s', 'cast%d' % os.getpid())}])
        self.session = res['session_handle']
        options = {'types': GLib.Variant('u', SOURCE_MONITOR),
                   'multiple': GLib.Variant('b', False),
                   'persist_mode': GLib.Variant('u', persist_mode)}
        if restore_token:
            options['restore_token'] = GLib.Variant('s', restore_token)
        self.request('SelectSources', '(oa{sv})', [self.session, options])
        res = self.request('Start', '(osa{sv})', [self.session, '', {}])
        out = {k: plain(v) for k, v in res.items() if k != 'streams'}
        out['streams'] = [dict(plain(props), node_id=node) for node, props in res['streams']]
        reply, fds = self.bus.call_with_unix_fd_list_sync(
            BUS_NAME, OBJ_PATH, IFACE, 'OpenPipeWireRemote',
            GLib.Variant('(oa{sv})', (self.session, {})), GLib.VariantType('(h)'),
            Gio.DBusCallFlags.NONE, TIMEOUT_S * 1000, None, None)
        fd = fds.get(reply.unpack()[0])
        out['fd_ok'] = fd >= 0
        os.close(fd)
        return out

    def close(self):
        if self.session:
            self.bus.call_sync(BUS_NAME, self.session, 'org.freedesktop.portal.Session',
                               'Close', None, None, Gio.DBusCallFlags.NONE, 5000, None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--persist-mode', type=int, default=2)
    ap.add_argument('--restore-token', default='')
    ap.add_argument('--hold', type=float, default=0)
    opts = ap.parse_args()
    cast = ScreenCast()
    try:
        out = cast.open(opts.persist_mode, opts.restore_token)
        print(json.dumps(out, sort_keys=True), flush=True)
        time.sleep(opts.hold)
        cast.close()
    except (PortalError, GLib.Error) as e:
        print('portal_cast: %s' % e, file=sys.stderr)
        return 3
    return 0


if __name__ == '__main__':
    sys.exit(main())
