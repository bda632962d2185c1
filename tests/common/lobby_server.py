#!/usr/bin/python3
"""Test lobby server for the lobby client's tests and the end-to-end tests.

Run with /usr/bin/python3 (it needs python3-websockets). It listens on 127.0.0.1 (or the --host address)
on a port the system picks and prints "PORT <n>" as its first line of standard output (and "RELAY <n>" next with --relay).
Keep-alive pings are off: the client under test never answers one. It stops on SIGTERM.

Modes:
  echo    every text message comes back as it was sent; the message "close" makes the server close the
          connection with a close frame.
  lobby   the lobby protocol: welcome, hello, list (filtered by game name and version), create, join
          (with the error codes gone, bad_password, full, game_mismatch, version_mismatch,
          already_in_lobby), leave, kick, move, set_ready, set_match_caps, start (launch to every member),
          signal (to the other members), set_host_endpoint, path_report and get_turn_credentials (the
          --turn-* credentials, or ok false without them).

Options:
  --host ADDRESS       the address it listens on and its relay takes (default 127.0.0.1)

Lobby options:
  --relay              launches carry "relay_endpoint": a UDP input relay on the same address that forwards each
                       datagram of one member to the others (members are learned from their first datagram)
  --transport NAME     the launch's "transport" value (default "udp")
  --turn-host H --turn-port P --turn-user U --turn-password S [--stun-host H --stun-port P] [--ttl N]
"""

import argparse
import asyncio
import itertools
import json
import sys

import websockets

ARGS = None
PLAYERS = {}   # websocket -> player dict
LOBBIES = {}   # lobby id -> lobby dict
IDS = itertools.count(1)
RELAY_PORT = 0


async def echo(ws, path=None):
    async for message in ws:
        if message == "close":
            await ws.close()
            return
        await ws.send(message)


async def send(ws, obj):
    try:
        await ws.send(json.dumps(obj))
    except websockets.ConnectionClosed:
        pass


def endpoint_of(bind):
    host, _, port = (bind or "").rpartition(":")
    if host in ("", "0.0.0.0"):
        host = "127.0.0.1"
    return f"{host}:{port}" if port and port != "0" else ""


def slots_of(lobby):
    out = []
    for seat, p in sorted(lobby["seats"].items()):
        s = {"slot": seat, "player_id": p["id"], "display_name": p["name"], "ready": p["ready"]}
        if p.get("bios_offer") is not None:
            s["bios_offer"] = p["bios_offer"]
        out.append(s)
    return out


def describe(lobby):
    host = lobby["host"]
    guest_ep = ""
    for p in lobby["seats"].values():
        if p is not host:
            guest_ep = p["endpoint"]
            break
    d = {
        "lobby_id": lobby["id"],
        "session_id": lobby["session_id"],
        "host_endpoint": lobby["host_endpoint"],
        "guest_endpoint": guest_ep,
        "player_count": len(lobby["seats"]),
        "max_slots": lobby["max_slots"],
        "host_player_id": host["id"],
        "slots": slots_of(lobby),
    }
    if lobby["caps"] is not None:
        d["match_caps"] = lobby["caps"]
    return d


async def broadcast_update(lobby):
    d = describe(lobby)
    d["op"] = "lobby_update"
    d["all_ready"] = len(lobby["seats"]) > 1 and all(p["ready"] for p in lobby["seats"].values())
    for p in list(lobby["seats"].values()):
        await send(p["ws"], d)


async def remove_member(player, reason):
    lobby = player.get("lobby")
    if not lobby:
        return
    player["lobby"] = None
    player["ready"] = False
    for seat, p in list(lobby["seats"].items()):
        if p is player:
            del lobby["seats"][seat]
    if reason:
        await send(player["ws"], {"op": reason})
    if lobby["host"] is player:
        LOBBIES.pop(lobby["id"], None)
        for p in list(lobby["seats"].values()):
            p["lobby"] = None
            await send(p["ws"], {"op": "lobby_closed"})
    else:
        await broadcast_update(lobby)


async def error(player, code):
    await send(player["ws"], {"op": "error", "code": code})


async def on_message(player, m):
    op = m.get("op")
    lobby = player.get("lobby")
    if op == "hello":
        player["name"] = str(m.get("display_name", ""))
    elif op == "list":
        lobbies = []
        for lb in LOBBIES.values():
            if "game_name" in m and m["game_name"] and lb["game_name"] != m["game_name"]:
                continue
            if "game_version" in m and lb["game_version"] != m["game_version"]:
                continue
            entry = {"lobby_id": lb["id"], "name": lb["name"], "game_name": lb["game_name"],
                     "player_count": len(lb["seats"]), "max_slots": lb["max_slots"],
                     "has_password": bool(lb["password"]), "host_endpoint": lb["host_endpoint"],
                     "lan_endpoints": lb["lan_endpoints"]}
            if lb["game_version"]:
                entry["game_version"] = lb["game_version"]
            lobbies.append(entry)
        await send(player["ws"], {"op": "lobby_list", "lobbies": lobbies})
    elif op == "create":
        if lobby:
            return await error(player, "already_in_lobby")
        lid = f"L{next(IDS)}"
        player["name"] = str(m.get("display_name", player["name"]))
        player["endpoint"] = endpoint_of(m.get("host_bind"))
        lobby = {"id": lid, "name": m.get("name", ""), "game_name": m.get("game_name", ""),
                 "game_version": m.get("game_version", ""), "password": m.get("password", ""),
                 "max_slots": int(m.get("max_slots", 2)), "host": player, "seats": {0: player},
                 "host_endpoint": player["endpoint"], "lan_endpoints": [], "caps": m.get("match_caps"),
                 "session_id": 1000 + next(IDS)}
        LOBBIES[lid] = lobby
        player["lobby"] = lobby
        d = describe(lobby)
        d.update({"op": "created", "local_slot": 0})
        await send(player["ws"], d)
    elif op == "join":
        if lobby:
            return await error(player, "already_in_lobby")
        target = LOBBIES.get(m.get("lobby_id"))
        if target is None:
            return await error(player, "gone")
        if target["password"] and target["password"] != m.get("password", ""):
            return await error(player, "bad_password")
        if len(target["seats"]) >= target["max_slots"]:
            return await error(player, "full")
        if target["game_name"] and m.get("game_name") != target["game_name"]:
            return await error(player, "game_mismatch")
        if target["game_version"] and m.get("game_version") != target["game_version"]:
            return await error(player, "version_mismatch")
        seat = next(s for s in range(8) if s not in target["seats"])
        player["name"] = str(m.get("display_name", player["name"]))
        player["endpoint"] = endpoint_of(m.get("guest_bind"))
        target["seats"][seat] = player
        player["lobby"] = target
        d = describe(target)
        d.update({"op": "joined", "local_slot": seat, "guest_endpoint": player["endpoint"]})
        await send(player["ws"], d)
        await broadcast_update(target)
    elif op == "leave":
        await remove_member(player, "left")
    elif op == "kick" and lobby and lobby["host"] is player:
        victim = lobby["seats"].get(int(m.get("slot", -1)))
        if victim and victim is not player:
            await remove_member(victim, "kicked")
    elif op == "move" and lobby and lobby["host"] is player:
        a, b = int(m.get("from_slot", -1)), int(m.get("to_slot", -1))
        if a in lobby["seats"] and 0 <= b < 8 and b not in lobby["seats"]:
            lobby["seats"][b] = lobby["seats"].pop(a)
            await broadcast_update(lobby)
    elif op == "set_ready" and lobby:
        player["ready"] = bool(m.get("ready"))
        if "bios_offer" in m:
            player["bios_offer"] = m["bios_offer"]
        await broadcast_update(lobby)
    elif op == "set_match_caps" and lobby and lobby["host"] is player:
        lobby["caps"] = m.get("match_caps")
        await broadcast_update(lobby)
    elif op == "set_host_endpoint" and lobby and lobby["host"] is player:
        lobby["host_endpoint"] = str(m.get("host_endpoint", ""))
        await send(player["ws"], {"op": "host_endpoint_ok"})
        await broadcast_update(lobby)
    elif op == "start" and lobby:
        if lobby["host"] is not player:
            return await error(player, "not_host")
        if len(lobby["seats"]) < 2 or not all(p["ready"] for p in lobby["seats"].values() if p is not player):
            return await error(player, "not_ready")
        if "match_caps" in m:
            lobby["caps"] = m["match_caps"]
        d = describe(lobby)
        d.update({"op": "launch", "transport": ARGS.transport})
        if RELAY_PORT:
            d["relay_endpoint"] = f"{ARGS.host}:{RELAY_PORT}"
        for p in list(lobby["seats"].values()):
            await send(p["ws"], d)
    elif op == "signal" and lobby:
        out = {"op": "signal", "type": m.get("type", 0), "flag": m.get("flag", 0), "text": m.get("text", ""),
               "from_player_id": player["id"]}
        for p in list(lobby["seats"].values()):
            if p is not player:
                await send(p["ws"], out)
    elif op == "get_turn_credentials":
        if ARGS.turn_host:
            await send(player["ws"], {"op": "turn_credentials", "ok": True, "stun_host": ARGS.stun_host or "",
                                      "stun_port": ARGS.stun_port, "turn_host": ARGS.turn_host,
                                      "turn_port": ARGS.turn_port, "username": ARGS.turn_user,
                                      "password": ARGS.turn_password, "ttl_secs": ARGS.ttl})
        else:
            await send(player["ws"], {"op": "turn_credentials", "ok": False, "error": "no_turn"})


async def lobby(ws, path=None):
    player = {"id": f"P{next(IDS)}", "name": "", "ws": ws, "lobby": None, "ready": False, "endpoint": ""}
    PLAYERS[ws] = player
    await send(ws, {"op": "welcome", "player_id": player["id"]})
    try:
        async for message in ws:
            try:
                m = json.loads(message)
            except ValueError:
                continue
            if isinstance(m, dict):
                await on_message(player, m)
    except websockets.ConnectionClosed:
        pass
    finally:
        PLAYERS.pop(ws, None)
        await remove_member(player, None)


class InputRelay(asyncio.DatagramProtocol):
    """Forwards each datagram to every other member that has sent one (at most eight)."""

    def __init__(self):
        self.members = []

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if addr not in self.members and len(self.members) < 8:
            self.members.append(addr)
        if addr in self.members:
            for other in self.members:
                if other != addr:
                    self.transport.sendto(data, other)


async def main():
    global ARGS, RELAY_PORT
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="lobby", choices=["echo", "lobby"])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--relay", action="store_true")
    parser.add_argument("--transport", default="udp")
    parser.add_argument("--turn-host", default="")
    parser.add_argument("--turn-port", type=int, default=3478)
    parser.add_argument("--turn-user", default="")
    parser.add_argument("--turn-password", default="")
    parser.add_argument("--stun-host", default="")
    parser.add_argument("--stun-port", type=int, default=3478)
    parser.add_argument("--ttl", type=int, default=600)
    ARGS = parser.parse_args()
    handler = {"echo": echo, "lobby": lobby}[ARGS.mode]
    async with websockets.serve(handler, ARGS.host, 0, ping_interval=None, max_size=1 << 20) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        if ARGS.relay:
            loop = asyncio.get_running_loop()
            transport, _ = await loop.create_datagram_endpoint(InputRelay, local_addr=(ARGS.host, 0))
            RELAY_PORT = transport.get_extra_info("sockname")[1]
            print(f"RELAY {RELAY_PORT}", flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
