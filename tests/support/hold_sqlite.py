#!/usr/bin/env python3
"""Holds an SQLite file under an exclusive lock, as another program would.

Usage: hold_sqlite.py FILE SECONDS. Prints "held" once the lock is taken,
then sleeps; the lock goes with the process.
"""
import sqlite3
import sys
import time

connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute("CREATE TABLE IF NOT EXISTS held (a)")
connection.execute("BEGIN EXCLUSIVE")
print("held", flush=True)
time.sleep(float(sys.argv[2]))
