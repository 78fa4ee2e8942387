#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
'''Works a running program's widgets from outside it, through the AT-SPI accessibility bus,
as a user would: finds a widget by its role and accessible name, presses buttons, types
text into fields with real key presses, and reads what the widgets show.

Run it on the desktop of tests/gui/with-desktop.sh (which gives the AT-SPI bus and makes Qt
export its widgets), with Debian's /usr/bin/python3 (it has pyatspi):

  atspi_driver.py (--pid PID | --app NAME) [--timeout SECONDS] COMMAND ARGS...

  wait ROLE NAME            until a showing widget has the role and the name
  gone ROLE NAME            until no showing widget has them
  press ROLE NAME           presses it (it must be showing and enabled)
  type ROLE NAME            focuses the field and types standard input into it, key by key
                            (nothing of it is printed or passed on the command line)
  text ROLE NAME            prints the widget's text (Qt gives none for a password field)
  length ROLE NAME          prints the number of characters in a text widget
  wait-text ROLE NAME TEXT  until the widget's text is TEXT
  states ROLE NAME          prints its states, sorted, one line (showing enabled focused ...)
  description ROLE NAME     prints its accessible description
  children ROLE NAME        prints its showing children, one line each: role, name and, for
                            each showing child of theirs, "role:name", tab-separated
  hear ROLE NAME EVENT TEXT listens for EVENT (an AT-SPI event type such as
                            object:property-change:accessible-name), presses the widget, and
                            waits until an event comes from a widget whose name or text is
                            TEXT; prints each event heard until then: type, role, name
  close ROLE NAME           asks the widget's window to close, as a window manager's close
                            button does (WM_DELETE_WINDOW)
  dump                      prints the program's widget tree: role, name, states

ROLE is an AT-SPI role name as dump prints it ("push button", "password text", "label",
"check box", "text", "table cell", ...). NAME is the accessible name; Qt gives a button or a
label its text as the name unless the program sets one. Exit status 0 on success, 1 when
the widget is not found (or not in the state asked for) in time, 2 on a usage error.
'''

import argparse
import ctypes
import subprocess
import sys
import time

import pyatspi

POLL_SECONDS = 0.05


class Failure(Exception):
    pass


def application(pid, name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if pid is not None and app.get_process_id() == pid:
                return app
            if name is not None and app.name == name:
                return app
        except Exception:  # an application that left while we looked
            continue
    return None


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def find(app, role, name):
    matches = pyatspi.findAllDescendants(
        app, lambda n: n is not None and n.getRoleName() == role and n.name == name)
    shown = [n for n in matches if showing(n)]
    return shown[0] if shown else None


def until(what, probe, timeout):
    deadline = time.monotonic() + timeout
    while True:
        try:
            result = probe()
        except Exception:  # the tree changed under us: look again
            result = None
        if result is not None:
            return result
        if time.monotonic() >= deadline:
            raise Failure(what)
        time.sleep(POLL_SECONDS)


def widget(args, role, name):
    app = until(f'no program {args.pid or args.app} on the accessibility bus',
                lambda: application(args.pid, args.app), args.timeout)
    return until(f'no showing {role} "{name}"', lambda: find(app, role, name), args.timeout)


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return node.name


def state_names(node):
    return sorted(pyatspi.stateToString(s) for s in node.getState().getStates())


def press(args, role, name):
    node = widget(args, role, name)
    until(f'{role} "{name}" is not enabled',
          lambda: True if node.getState().contains(pyatspi.STATE_ENABLED) else None, args.timeout)
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ('Press', 'press', 'click', 'Toggle', 'toggle'):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    raise Failure(f'{role} "{name}" cannot be pressed (actions: {names})')


def top_level(node):
    while node.parent is not None and node.parent.getRole() != pyatspi.ROLE_APPLICATION:
        node = node.parent
    return node


def x_window(node):
    '''The X window of the widget's top-level window, found by the program's PID and the
    window's title.'''
    title = top_level(node).name
    pid = node.get_process_id()
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid)],
                           capture_output=True, text=True, check=False).stdout.split()
    for window in found:
        name = subprocess.run(['xdotool', 'getwindowname', window],
                              capture_output=True, text=True, check=False).stdout.rstrip('\n')
        if name == title:
            return window
    raise Failure(f'no X window "{title}" of process {pid}')


def focus_window(node):
    '''Gives the X input focus to the widget's window. With no window manager (Xvfb) a
    window that is shown is not made active, and Qt moves the keyboard focus inside a
    window only while it is active.'''
    subprocess.run(['xdotool', 'windowfocus', '--sync', x_window(node)], check=True)


class _ClientMessage(ctypes.Structure):
    # XClientMessageEvent, padded to the size of an XEvent (24 longs).
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5), ('pad', ctypes.c_long * 12)]


def close_window(node):
    '''Asks the widget's top-level window to close, as a window manager's close button
    does: a WM_DELETE_WINDOW message (xdotool's windowclose would destroy the window
    under the program instead).'''
    window = int(x_window(node))
    x11 = ctypes.CDLL('libX11.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure('cannot open the X display')
    try:
        message = _ClientMessage()
        message.type = 33  # ClientMessage
        message.window = window
        message.message_type = x11.XInternAtom(display, b'WM_PROTOCOLS', 0)
        message.format = 32
        message.data[0] = x11.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
        message.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(message)):
            raise Failure(f'the close request could not be sent to X window {window}')
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def type_into(args, role, name):
    node = widget(args, role, name)
    content = sys.stdin.read()
    if content.endswith('\n'):
        content = content[:-1]
    focus_window(node)
    node.queryComponent().grabFocus()
    until(f'{role} "{name}" did not take the focus',
          lambda: True if node.getState().contains(pyatspi.STATE_FOCUSED) else None, args.timeout)
    before = node.queryText().characterCount
    # Real key presses: the registry daemon synthesises them through the X server (XTEST),
    # so they reach the field the way a keyboard's would.
    pyatspi.Registry.generateKeyboardEvent(0, content, pyatspi.KEY_STRING)
    until(f'{role} "{name}" did not receive the {len(content)} characters typed',
          lambda: True if node.queryText().characterCount == before + len(content) else None,
          args.timeout)


def children(node):
    for child in node:
        if child is None or not showing(child):
            continue
        grandchildren = [f'{g.getRoleName()}:{g.name}' for g in child if g is not None and showing(g)]
        print('\t'.join([child.getRoleName(), child.name] + grandchildren))


def hear(args, role, name, event_type, text):
    '''Presses the widget while listening for events of the type; returns once one comes from
    a widget that reads TEXT.'''
    from gi.repository import GLib
    heard = []
    found = []

    def on_event(event):
        try:
            source = event.source
            said = [source.name, text_of(source)]
            heard.append(f'{event.type}\t{source.getRoleName()}\t{source.name}')
        except Exception:  # the widget went while we looked
            return
        if text in said:
            found.append(True)
            pyatspi.Registry.stop()

    def press_now():
        try:
            press(args, role, name)
        except Failure as failure:
            heard.append(f'press failed: {failure}')
            pyatspi.Registry.stop()
        return False

    def give_up():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(on_event, event_type)
    # The program learns of the new listener from the registry before it sends any such event.
    GLib.timeout_add(500, press_now)
    GLib.timeout_add(int((args.timeout + 0.5) * 1000), give_up)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_event, event_type)
    for line in heard:
        print(line)
    if not found:
        raise Failure(f'no {event_type} from a widget reading "{text}" after pressing {role} "{name}"')


def dump(args):
    app = until(f'no program {args.pid or args.app} on the accessibility bus',
                lambda: application(args.pid, args.app), args.timeout)

    def walk(node, depth):
        print(f'{"  " * depth}{node.getRoleName()} "{node.name}" [{" ".join(state_names(node))}]')
        for child in node:
            if child is not None:
                walk(child, depth + 1)
    walk(app, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    who = parser.add_mutually_exclusive_group(required=True)
    who.add_argument('--pid', type=int)
    who.add_argument('--app')
    parser.add_argument('--timeout', type=float, default=10.0)
    parser.add_argument('command')
    parser.add_argument('operands', nargs='*')
    args = parser.parse_args()

    arity = {'length': 2, 'wait': 2, 'gone': 2, 'press': 2, 'type': 2, 'text': 2, 'wait-text': 3, 'states': 2, 'close': 2,
             'description': 2, 'children': 2, 'hear': 4, 'dump': 0}
    if args.command not in arity or len(args.operands) != arity[args.command]:
        parser.error(f'{args.command} takes {arity.get(args.command, "no such command")} operands')
    ops = args.operands
    try:
        if args.command == 'wait':
            widget(args, *ops)
        elif args.command == 'gone':
            app = until('no program on the accessibility bus',
                        lambda: application(args.pid, args.app), args.timeout)
            until(f'{ops[0]} "{ops[1]}" is still showing',
                  lambda: True if find(app, *ops) is None else None, args.timeout)
        elif args.command == 'press':
            press(args, *ops)
        elif args.command == 'type':
            type_into(args, *ops)
        elif args.command == 'text':
            print(text_of(widget(args, *ops)))
        elif args.command == 'length':
            print(widget(args, *ops).queryText().characterCount)
        elif args.command == 'wait-text':
            node = widget(args, ops[0], ops[1])
            until(f'{ops[0]} "{ops[1]}" never showed "{ops[2]}" (it shows "{text_of(node)}")',
                  lambda: True if text_of(node) == ops[2] else None, args.timeout)
        elif args.command == 'states':
            print(' '.join(state_names(widget(args, *ops))))
        elif args.command == 'close':
            close_window(widget(args, *ops))
        elif args.command == 'description':
            print(widget(args, *ops).description)
        elif args.command == 'children':
            children(widget(args, *ops))
        elif args.command == 'hear':
            hear(args, *ops)
        elif args.command == 'dump':
            dump(args)
    except Failure as failure:
        print(f'atspi_driver: {failure}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
