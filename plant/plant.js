// The plant view: every monitor under pilvo/+ on the broker, drawn from
// what it publishes (status, sign/1..4, shift). Subscribes only; the page
// sends nothing to the monitors.
//
//   plant.html?broker=ws://HOST:9001   the broker's WebSocket listener
//                                     (wss:// for TLS); default: this
//                                     page's host, port 9001
//   &username=NAME&password=WORD       a login, where the broker wants one
//   &trace=1                           each drawing also to the console,
//                                     as the tests read it; trace=ID only
//                                     that monitor's, as the bench does
"use strict";

(function () {
  const params = new URLSearchParams(window.location.search);
  const broker = params.get("broker") || "ws://" + (window.location.hostname || "localhost") + ":9001";
  const trace = params.get("trace");
  const ShiftRows = 20;

  // id -> { online, since, signs: {n: message}, order }
  const monitors = new Map();
  const shifts = [];

  function two(n) {
    return String(n).padStart(2, "0");
  }
  function hhmmss(seconds) {
    const s = Math.max(0, Math.floor(seconds || 0));
    return two(Math.floor(s / 3600)) + ":" + two(Math.floor(s / 60) % 60) + ":" + two(s % 60);
  }
  // "HH:MM" of an ISO 8601 moment as the monitor wrote it (its own local
  // time), or of a Date in the browser's.
  function clock(at) {
    if (typeof at === "string") {
      const m = /T(\d\d):(\d\d)/.exec(at);
      return m ? m[1] + ":" + m[2] : at;
    }
    return two(at.getHours()) + ":" + two(at.getMinutes());
  }
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function monitor(id) {
    if (!monitors.has(id)) monitors.set(id, { online: false, since: null, signs: {} });
    return monitors.get(id);
  }
  // The latest moment the monitor told of itself.
  function lastHeard(m) {
    let last = "";
    for (const s of Object.values(m.signs)) if (s.at && s.at > last) last = s.at;
    return last;
  }

  function tile(n, s) {
    if (!s || !s.configured) {
      const t = el("div", "tile unconfigured");
      t.dataset.sign = n;
      t.append(el("div", "name", (s && s.name) || "Sign " + n), el("div", "state", "not configured"));
      return t;
    }
    const state = ["running", "down", "stopped"].includes(s.state) ? s.state : "unknown";
    const t = el("div", "tile " + state);
    t.dataset.sign = n;
    t.append(el("div", "name", s.name || "Sign " + n));
    t.append(el("div", "state", state));
    const times = el("div", "times");
    times.append(el("span", "elapsed", hhmmss(s.elapsed_s)), document.createTextNode("  "),
                 el("span", "downtime", hhmmss(s.downtime_s)));
    t.append(times);
    const notLive = (s.devices || []).filter((d) => !d.live);
    if (notLive.length) {
      const devices = el("div", "devices");
      for (const d of notLive) devices.append(el("div", "device", d.channel + " " + d.address + ": " + d.phase));
      t.append(devices);
    }
    return t;
  }

  function draw() {
    const main = document.getElementById("monitors");
    main.replaceChildren();
    for (const id of [...monitors.keys()].sort()) {
      const m = monitors.get(id);
      const box = el("section", "monitor" + (m.online ? "" : " offline"));
      box.dataset.monitor = id;
      const title = el("h2", "", id);
      if (!m.online) {
        const since = m.since ? clock(m.since) : lastHeard(m) ? clock(lastHeard(m)) : "";
        title.append(el("span", "since", since ? "offline since " + since : "offline"));
      }
      box.append(title);
      const tiles = el("div", "tiles");
      for (let n = 1; n <= 4; ++n) if (m.signs[n]) tiles.append(tile(n, m.signs[n]));
      box.append(tiles);
      main.append(box);
    }
    const body = document.querySelector("#shifts tbody");
    body.replaceChildren();
    for (const s of shifts) {
      const row = el("tr");
      row.append(el("td", "", s.at), el("td", "", s.monitor), el("td", "", s.name || "Sign " + s.sign),
                 el("td", "num", hhmmss(s.elapsed_s)), el("td", "num", hhmmss(s.downtime_s)),
                 el("td", "", s.source === "start" ? "start " + s.start : "Reset Now"));
      body.append(row);
    }
    if (trace) {
      const shown = [...document.querySelectorAll(".monitor")]
        .filter((b) => trace === "1" || b.dataset.monitor === trace)
        .map((b) => ({
        id: b.dataset.monitor,
        offline: b.classList.contains("offline"),
        title: b.querySelector("h2").textContent,
        tiles: [...b.querySelectorAll(".tile")].map((t) => ({ sign: Number(t.dataset.sign), cls: t.className,
                                                             text: t.innerText })),
      }));
      console.log("plant-view " + JSON.stringify({ monitors: shown, shifts: body.rows.length }));
    }
  }

  let pending = false;
  function drawSoon() {
    if (pending) return;
    pending = true;
    window.requestAnimationFrame(() => {
      pending = false;
      draw();
    });
  }

  const link = document.getElementById("link");
  const client = mqtt.connect(broker, {
    username: params.get("username") || undefined,
    password: params.get("password") || undefined,
    clientId: "pilvo-plant-" + Math.random().toString(16).slice(2, 10),
    reconnectPeriod: 2000,
    connectTimeout: 10000,
  });
  client.on("connect", () => {
    link.textContent = "Connected to " + broker;
    link.className = "";
    client.subscribe(["pilvo/+/status", "pilvo/+/sign/+", "pilvo/+/shift"], { qos: 1 });
  });
  client.on("reconnect", () => {
    link.textContent = "Reconnecting to " + broker + "…";
  });
  client.on("error", (e) => {
    link.textContent = "Broker " + broker + ": " + e.message;
    link.className = "error";
  });
  client.on("close", () => {
    link.textContent = "Not connected to " + broker;
    link.className = "error";
  });
  client.on("message", (topic, payload, packet) => {
    const parts = topic.split("/");
    if (parts.length < 3 || parts[0] !== "pilvo") return;
    const m = monitor(parts[1]);
    const text = new TextDecoder().decode(payload);
    if (parts[2] === "status") {
      m.online = text === "online";
      // A retained "offline" went away before the page came; a live one now.
      m.since = m.online ? null : packet.retain ? null : new Date();
    } else if (parts[2] === "sign" && parts.length === 4) {
      try {
        m.signs[Number(parts[3])] = JSON.parse(text);
      } catch (e) {
        return;
      }
    } else if (parts[2] === "shift") {
      try {
        const s = JSON.parse(text);
        s.monitor = parts[1];
        shifts.unshift(s);
        shifts.splice(ShiftRows);
      } catch (e) {
        return;
      }
    }
    drawSoon();
  });
  draw();
})();
