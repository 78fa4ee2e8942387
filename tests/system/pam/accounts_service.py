# SPDX-License-Identifier: GPL-3.0-or-later
'''AccountsService stand-in: one user, whose picture file a test chooses

Parameters: "uid" (the user's id) and "icon_file" (its IconFile, may be empty).
FindUserById answers that user's object path and fails for any other id, as the real
service does for an unknown user.
'''

import dbus

BUS_NAME = 'org.freedesktop.Accounts'
MAIN_OBJ = '/org/freedesktop/Accounts'
MAIN_IFACE = 'org.freedesktop.Accounts'
SYSTEM_BUS = True

USER_IFACE = 'org.freedesktop.Accounts.User'


def load(mock, parameters):
    uid = int(parameters.get('uid', 1000))
    path = '/org/freedesktop/Accounts/User%d' % uid
    mock.AddObject(path, USER_IFACE, {
        'Uid': dbus.UInt64(uid),
        'UserName': dbus.String('user%d' % uid),
        'IconFile': dbus.String(parameters.get('icon_file', '')),
    }, [])
    mock.AddMethods(MAIN_IFACE, [
        ('FindUserById', 'x', 'o',
         'if args[0] != %d:\n'
         '    raise dbus.exceptions.DBusException("no user with that id", '
         'name="org.freedesktop.Accounts.Error.Failed")\n'
         'ret = dbus.ObjectPath("%s")' % (uid, path)),
    ])
