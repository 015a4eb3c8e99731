#!/usr/bin/python3
"""A portal that goes wrong on purpose, on the session bus it is started on.

Usage: fake_portal.py MODE READY_FILE [LOG_FILE]
  bare     owns org.freedesktop.portal.Desktop with no ScreenCast interface
  cancel   offers ScreenCast; Start answers "cancelled" (the user closed the
           chooser)
  refuse   offers ScreenCast; Start answers "failed"
  silent   offers ScreenCast; the Start request never gets an answer
  keys     offers GlobalShortcuts too: binds what it is asked, then presses
           the first shortcut; ScreenCast's Start answers "cancelled"
READY_FILE is written once the name is owned; with LOG_FILE, every method
called is written there ("Interface.Method"). Runs until killed.
"""
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
XML = '''
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
'''


def main():
    mode, ready = sys.argv[1], sys.argv[2]
    log = sys.argv[3] if len(sys.argv) > 3 else None
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    iface, keys_iface = node.interfaces[0], node.interfaces[1]

    def request_path(sender, options):
        token = options.get('handle_token', 'x')
        return '%s/request/%s/%s' % (PATH, sender[1:].replace('.', '_'), token)

    def answer(sender, path, code, results):
        bus.emit_signal(sender, path, 'org.freedesktop.portal.Request', 'Response',
                        GLib.Variant('(ua{sv})', (code, results)))

    def on_call(_conn, sender, _path, interface, method, params, invocation):
        if log:
            with open(log, 'a') as f:
                f.write('%s.%s\n' % (interface.rsplit('.', 1)[1], method))
        args = params.unpack()
        options = args[-1]
        path = request_path(sender, options)
        invocation.return_value(GLib.Variant('(o)', (path,)))
        if method == 'CreateSession':
            session = '%s/session/%s/%s' % (PATH, sender[1:].replace('.', '_'),
                                            options.get('session_handle_token', 's'))
            answer(sender, path, 0, {'session_handle': GLib.Variant('s', session)})
        elif method == 'BindShortcuts':
            answer(sender, path, 0, {'shortcuts': GLib.Variant('a(sa{sv})', [])})
            first = args[1][0][0]

            def press():
                bus.emit_signal(sender, PATH, 'org.freedesktop.portal.GlobalShortcuts',
                                'Activated', GLib.Variant('(osta{sv})', (args[0], first, 0, {})))
                return False
            GLib.timeout_add(300, press)
        elif method == 'SelectSources':
            answer(sender, path, 0, {})
        elif method == 'Start' and mode != 'silent':
            answer(sender, path, 2 if mode == 'refuse' else 1, {})

    def on_get(_conn, _sender, _path, _iface, prop):
        return GLib.Variant('u', {'AvailableSourceTypes': 3, 'AvailableCursorModes': 3,
                                  'version': 4 if _iface.endswith('ScreenCast') else 1}[prop])

    if mode != 'bare':
        bus.register_object(PATH, iface, on_call, on_get, None)
    if mode == 'keys':
        bus.register_object(PATH, keys_iface, on_call, on_get, None)

    def on_name(*_):
        with open(ready, 'w') as f:
            f.write('ready\n')

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, on_name,
                                   lambda *_: loop.quit())
    loop.run()


if __name__ == '__main__':
    main()
