#!/usr/bin/python3
# Prints the first N channel values of an OLA universe, space separated (Debian's ola-python).
import sys
from ola.ClientWrapper import ClientWrapper

universe = int(sys.argv[1]); count = int(sys.argv[2]) if len(sys.argv) > 2 else 8
wrapper = ClientWrapper()

def done(status, uni, data):
    print(' '.join(str(v) for v in list(data)[:count]) if status.Succeeded() else 'error')
    wrapper.Stop()

wrapper.Client().FetchDmx(universe, done)
wrapper.Run()
