#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# vmtest.service: the scenarios, then the guest powers off (the unit's SuccessAction).
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
exec /usr/bin/python3 "$1/guest/scenarios.py" "$1"
