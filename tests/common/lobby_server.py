#!/usr/bin/python3
"""Test WebSocket server for the lobby client's tests.

Run with /usr/bin/python3 (it needs python3-websockets). It listens on 127.0.0.1 on a port the system
picks and prints "PORT <n>" as its first line of standard output. Keep-alive pings are off: the client
under test never answers one.

Modes:
  echo   every text message comes back as it was sent; the message "close" makes the server close the
         connection with a close frame.
"""

import argparse
import asyncio
import sys

import websockets


async def echo(ws, path=None):
    async for message in ws:
        if message == "close":
            await ws.close()
            return
        await ws.send(message)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="echo", choices=["echo"])
    args = parser.parse_args()
    handler = {"echo": echo}[args.mode]
    async with websockets.serve(handler, "127.0.0.1", 0, ping_interval=None, max_size=1 << 20) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
