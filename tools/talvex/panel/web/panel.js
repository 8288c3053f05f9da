// The panel's page: shows the state that the panel sends, and asks it for
// operations. Every operation is a POST that carries this run's token in a
// header; the panel makes the library calls and answers with the new state.
"use strict";

(function () {
  const token = document.querySelector('meta[name="talvex-token"]').content;
  const $ = (id) => document.getElementById(id);

  let state = null;          // the last state the panel sent
  let selected = 1;          // the board the page works on
  let selectedFromPanel = false;
  let lastLogKey = "";
  let registerRowsFor = "";  // the board and map the register rows were built for
  const frames = {};         // board -> latest frame
  const scopes = {};         // board -> its scope on the page: tile, plots, view
  let drawPending = false;
  let triggerFormFor = 0;    // the board whose trigger the trigger form shows
  const lanes = new Set([0, 1, 2, 3, 4, 5, 6, 7]);

  // ---- Talking to the panel ----------------------------------------------

  function showMessage(text, ok) {
    const m = $("message");
    m.textContent = text;
    m.className = "message " + (ok ? "ok" : "fail");
  }

  // quiet: the answer's message is not shown (for the page's own requests).
  async function post(path, params, body, contentType, quiet) {
    const query = params ? "?" + new URLSearchParams(params).toString() : "";
    const headers = { "X-Talvex-Token": token };
    if (body !== undefined) headers["Content-Type"] = contentType || "application/octet-stream";
    let answer;
    try {
      const response = await fetch(path + query, { method: "POST", headers, body, credentials: "same-origin" });
      const type = response.headers.get("Content-Type") || "";
      answer = type.startsWith("application/json") ? await response.json()
                                                    : { ok: false, message: response.status + " " + (await response.text()) };
    } catch (error) {
      answer = { ok: false, message: "the panel did not answer: " + error };
    }
    if (answer.state) render(answer.state);
    if (!quiet || !answer.ok) showMessage(answer.message || "", answer.ok);
    return answer;
  }

  function boardPost(operation, params, body, contentType) {
    return post("/api/boards/" + selected + "/" + operation, params, body, contentType);
  }

  async function loadState() {
    const response = await fetch("/api/state", { headers: { "X-Talvex-Token": token } });
    if (response.ok) render(await response.json());
  }

  // The live view reconnects after any error, a refusal (503: every slot
  // taken) included, which the browser itself would not retry: after 0.5 s,
  // then twice as long each time up to 8 s, with some jitter, and from 0.5 s
  // again once it is live.
  let reconnectDelay = 500;
  function connect() {
    const events = new EventSource("/api/events");
    events.addEventListener("open", () => {
      reconnectDelay = 500;
      $("live").textContent = "live";
      $("live").className = "live on";
    });
    events.addEventListener("error", () => {
      events.close();
      $("live").textContent = "reconnecting";
      $("live").className = "live off";
      setTimeout(connect, reconnectDelay * (0.75 + Math.random() / 2));
      reconnectDelay = Math.min(reconnectDelay * 2, 8000);
    });
    events.addEventListener("state", (e) => render(JSON.parse(e.data)));
    events.addEventListener("frame", (e) => {
      const frame = JSON.parse(e.data);
      frames[frame.board] = frame;
      if (frame.stream) renderStream(frame.board, frame.stream);
      scheduleDraw();
    });
  }

  function scheduleDraw() {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(draw);
  }

  // ---- Formatting ------------------------------------------------------------

  const hex = (v, digits) => "0x" + (v >>> 0).toString(16).toUpperCase().padStart(digits || 8, "0");
  const bitsText = (f) => f.width === 1 ? "bit " + f.low : "bits " + f.low + "-" + (f.low + f.width - 1);
  const fieldValue = (value, f) => Math.floor(value / 2 ** f.low) % 2 ** f.width;
  // The formats made once: each frame's ticks and figures use them.
  const numberFormat = new Intl.NumberFormat("en-US");
  const timeFormat = new Intl.DateTimeFormat("en-GB", { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
  const number = (v) => numberFormat.format(Number(v));
  function timeText(ms) {
    const d = new Date(ms);
    return timeFormat.format(d) + "." + String(d.getMilliseconds()).padStart(3, "0");
  }

  function el(tag, attributes, children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) {
      if (k === "text") e.textContent = v;
      else if (k === "class") e.className = v;
      else e.setAttribute(k, v);
    }
    for (const c of children || []) e.append(c);
    return e;
  }

  const detail = () => (state ? state.details.find((d) => d.board === selected) : null);

  // ---- Rendering the state --------------------------------------------------

  function render(s) {
    if (state && s.version < state.version) return;  // an older answer overtaken by events
    state = s;
    if (!selectedFromPanel) {
      selected = s.selected;
      selectedFromPanel = true;
    }
    if (!s.boards.some((b) => b.board === selected) && s.boards.length > 0) selected = s.boards[0].board;

    $("bridge-path").textContent = s.bridge.path;
    $("bridge-kind").textContent = s.bridge.simulator ? "simulator" : "vendor's library";
    $("bridge-kind").className = "chip " + (s.bridge.simulator ? "sim" : "hw");
    document.body.classList.toggle("simulator", s.bridge.simulator);

    renderBoards(s);
    const d = detail();
    renderClosed(s, d);
    for (const name of document.querySelectorAll(".board-name")) name.textContent = s.boards.length ? "board " + selected : "";
    renderStatus(d);
    renderRegisters(s, d);
    renderControl(d);
    renderInterrupts(d);
    renderStream(selected, d ? d.stream : null);
    renderTrigger(d);
    renderRecording(d);
    renderScopes(s);
    renderOutput(d);
    renderLog(s);
  }

  // The status word of the board, and the call that set it.
  function renderStatus(d) {
    $("status-board").textContent = "board " + selected;
    const status = $("status-word");
    const call = $("status-call");
    call.replaceChildren();
    if (!d) {
      status.textContent = "–";
      status.className = "status";
      $("status-reset").disabled = true;
      return;
    }
    status.textContent = d.status.text;
    status.className = "status " + (d.status.value === 0x200 ? "good" : "bad");
    if (d.status.call) {
      call.append("set by ", el("code", { text: d.status.call }), " at " + timeText(d.status.time_ms));
    }
    $("status-reset").disabled = d.status.value === 0x200 && !d.status.call;
  }

  // The sections of a board that is not open say so, with the way to open it.
  const sectionNames = { "control-card": "its board control", "registers-card": "its registers",
                         "input-card": "its input stream", "interrupts-card": "its interrupts", "output-card": "its output" };
  function renderClosed(s, d) {
    const open = !!(d && d.open);
    for (const card of document.querySelectorAll(".needs-open")) {
      card.classList.toggle("disabled", !open);
      let note = card.querySelector(".closed-note");
      if (!note) {
        note = el("div", { class: "closed-note", role: "note" });
        card.querySelector("h2").after(note);
      }
      const key = open ? "" : (s.boards.length ? "board " + selected : "none");
      if (note.dataset.key === key) continue;
      note.dataset.key = key;
      note.replaceChildren();
      if (open) continue;
      if (!s.boards.length) {
        note.append("No board to work on: find boards first (see Boards).");
        continue;
      }
      const board = selected;
      const button = el("button", { type: "button", "data-open-note": String(board), title: "TALVEX_Get_Handle",
                                    text: "Open board " + board });
      button.addEventListener("click", () => post("/api/boards/" + board + "/open"));
      note.append(el("span", { text: "Board " + board + " is not open: open it first to use " + (sectionNames[card.id] || "this section") + "." }), button);
    }
  }

  // Rebuilt only when what it shows changed, so that a click on one of its
  // buttons is never lost to a new state.
  let boardsKey = "";
  function renderBoards(s) {
    const key = JSON.stringify([selected, s.boards, s.details.map((d) => d.open)]);
    $("report").textContent = s.report;
    if (key === boardsKey) return;
    boardsKey = key;
    const body = $("boards-table").tBodies[0];
    body.replaceChildren();
    if (s.boards.length === 0) {
      body.append(el("tr", {}, [el("td", { colspan: "6", text: "No boards found." })]));
    }
    const hint = $("no-boards-hint");
    hint.hidden = !s.no_boards_hint;
    hint.textContent = s.no_boards_hint ? "hint: " + s.no_boards_hint : "";
    for (const b of s.boards) {
      const d = s.details.find((x) => x.board === b.board);
      const open = d && d.open;
      const button = el("button", { type: "button", "data-board": String(b.board), class: open ? "secondary" : "",
                                    title: open ? "TALVEX_Close_Handle" : "TALVEX_Get_Handle",
                                    text: open ? "Close" : "Open" });
      button.dataset[open ? "close" : "open"] = String(b.board);
      button.addEventListener("click", (event) => {
        event.stopPropagation();
        selected = b.board;
        post("/api/boards/" + b.board + "/" + (open ? "close" : "open"));
      });
      const row = el("tr", { class: (b.board === selected ? "selected " : "") + (open ? "open" : ""), "data-row": String(b.board) }, [
        el("td", { text: String(b.board) }), el("td", { text: b.bus.toString(16).toUpperCase() }),
        el("td", { text: b.slot.toString(16).toUpperCase() }), el("td", { class: "mono", text: b.ssid }),
        el("td", { text: b.model + (open ? " · open" : "") }), el("td", {}, [button]),
      ]);
      row.addEventListener("click", () => { selected = b.board; render(state); });
      body.append(row);
    }
  }

  // The register rows are built once per board and kept, so that a choice
  // being made in one of their controls survives the next state.
  function renderRegisters(s, d) {
    const body = $("registers-table").tBodies[0];
    const key = selected + ":" + s.map.length;
    if (registerRowsFor !== key) {
      registerRowsFor = key;
      body.replaceChildren();
      for (const r of s.map) body.append(registerRow(r));
      buildFieldControls(s);
    }
    const values = d ? d.registers : {};
    for (const r of s.map) {
      const value = values[String(r.offset)];
      const cell = $("reg-value-" + r.offset);
      cell.textContent = value === undefined ? (r.data_port ? "not read" : "–") : hex(value);
      for (const f of r.fields) {
        const v = value === undefined ? null : fieldValue(value, f);
        const node = $("field-" + r.offset + "-" + f.name.replace(/ /g, ""));
        node.querySelector(".v").textContent = v === null ? "–" : String(v);
        node.classList.toggle("on", v !== null && v !== 0);
      }
    }
    const offset = parseNumber($("reg-offset").value);
    $("reg-last").textContent = offset !== null && values[String(offset)] !== undefined
      ? hex(offset, 2) + " = " + hex(values[String(offset)]) : "–";
  }

  function registerRow(r) {
    const fields = el("div", { class: "fields" });
    for (const f of r.fields) {
      const node = el("span", { class: "field", id: "field-" + r.offset + "-" + f.name.replace(/ /g, ""), title: f.meaning }, [
        el("span", { text: f.name }), el("span", { class: "bits", text: bitsText(f) }), el("span", { class: "v", text: "–" }),
      ]);
      const action = fieldAction(r, f);
      if (action) node.append(action);
      fields.append(node);
    }
    if (r.fields.length === 0) fields.append(el("span", { class: "hint", text: r.meaning }));
    const read = el("button", { type: "button", class: "secondary", title: "TALVEX_Read_Local32", text: "Read" });
    read.addEventListener("click", () => boardPost("read", { offset: r.offset }));
    return el("tr", { "data-offset": String(r.offset) }, [
      el("td", { class: "offset", text: hex(r.offset, 2) }),
      el("td", { class: "name" }, [r.name, el("span", { class: "meaning", text: r.fields.length ? r.meaning : "" })]),
      el("td", { class: "value", id: "reg-value-" + r.offset, text: "–" }),
      el("td", { class: "decoded" }, [fields]), el("td", { class: "read" }, [read]),
    ]);
  }

  // Beside each named field, the library function that changes it.
  function fieldAction(r, f) {
    const button = (text, title, act) => {
      const b = el("button", { type: "button", class: "secondary", title, text });
      b.addEventListener("click", act);
      return b;
    };
    const current = () => {
      const d = detail();
      const v = d ? d.registers[String(r.offset)] : undefined;
      return v === undefined ? 0 : fieldValue(v, f);
    };
    switch (f.operation) {
      case "input-mode": {
        const select = el("select", { "aria-label": "input mode" });
        for (let m = 0; m < 16; m++) select.append(el("option", { value: String(m), text: String(m) }));
        const wrap = el("span", {}, [select, button("Set", "TALVEX_Set_Input_Mode", () => boardPost("input-mode", { mode: select.value }))]);
        return wrap;
      }
      case "output-mode":
        return button("Toggle", "TALVEX_Set_Output_Mode", () => boardPost("output-mode", { mode: current() ? 0 : 1 }));
      case "autocal":
        return button("Calibrate", "TALVEX_Autocal", autocal);
      case "initialize":
        return button("Initialize", "TALVEX_Initialize", () => boardPost("initialize"));
      case "clear-input":
        return button("Clear", "TALVEX_Clear_Input_Buffer", () => boardPost("clear-input"));
      case "clear-output":
        return button("Clear", "TALVEX_Clear_Output_Buffer", () => boardPost("clear-output"));
      case "irq-field": {
        const select = el("select", { "aria-label": f.name + " source" });
        for (let v = 0; v < 8; v++) select.append(el("option", { value: String(v), text: String(v) }));
        select.value = "1";
        return el("span", {}, [select,
          button("Enable", "TALVEX_EnableInterrupt, local path", () => boardPost("interrupt/enable", { selection: Number(select.value) * 2 ** f.low, source: 0 })),
          button("Disable", "TALVEX_DisableInterrupt, local path", () => boardPost("interrupt/disable", { selection: 15 * 2 ** f.low, source: 0 }))]);
      }
      default:
        return null;
    }
  }

  // The interrupt card shows the same three fields.
  function buildFieldControls(s) {
    const body = $("irq-fields").tBodies[0];
    body.replaceChildren();
    const r = s.map.find((x) => x.name === "InterruptControl");
    if (!r) return;
    for (const f of r.fields) {
      body.append(el("tr", {}, [
        el("td", { text: f.name + " (" + bitsText(f) + ")" }),
        el("td", { class: "mono", id: "irq-now-" + f.low, text: "–" }),
        el("td", {}, [fieldAction(r, f)]), el("td", {}),
      ]));
    }
  }

  function renderControl(d) {
    const result = $("autocal-result");
    const time = $("autocal-time");
    if (!d || !d.autocal) {
      result.textContent = "–";
      result.className = "result";
      time.textContent = "";
      return;
    }
    if (d.autocal.running) {
      result.textContent = "calibrating";
      result.className = "result busy";
      tickAutocal(d.autocal.started_ms);
    } else if (d.autocal.text !== undefined) {
      result.textContent = d.autocal.text;
      result.className = "result " + (d.autocal.result === 1 ? "good" : "bad");
      time.textContent = "after " + d.autocal.ms.toFixed(0) + " ms";
    } else {
      result.textContent = "–";
      result.className = "result";
      time.textContent = "";
    }
    const irq = state.map.find((x) => x.name === "InterruptControl");
    const value = d.registers[String(irq ? irq.offset : 4)];
    if (irq) {
      for (const f of irq.fields) {
        const cell = $("irq-now-" + f.low);
        if (cell) cell.textContent = value === undefined ? "–" : String(fieldValue(value, f));
      }
    }
  }

  let autocalTimer = null;
  function tickAutocal(started) {
    if (autocalTimer) return;
    autocalTimer = setInterval(() => {
      const d = detail();
      if (!d || !d.autocal.running) {
        clearInterval(autocalTimer);
        autocalTimer = null;
        return;
      }
      $("autocal-time").textContent = ((Date.now() - started) / 1000).toFixed(1) + " s";
    }, 100);
  }

  function renderInterrupts(d) {
    for (const source of ["local", "dma0", "dma1"]) {
      const n = d ? d.notifications.find((x) => x.source === source) : null;
      $("signals-" + source).textContent = n ? number(n.signals) : "not registered";
    }
  }

  const streamState = (s) => (!s ? "stopped" : s.running ? "streaming" : s.failure ? "ended" : "stopped");

  function renderStream(board, s) {
    const sc = scopes[board];
    if (sc && s) {
      $("scope-rate-" + board).textContent = streamState(s) + (s.moved ? " · " + s.mb_per_s.toFixed(1) + " MB/s" : "");
    }
    if (board !== selected) return;
    $("stream-state").textContent = streamState(s);
    $("stream-moved").textContent = s ? number(s.moved) : "0";
    $("stream-blocks").textContent = s ? number(s.blocks) : "0";
    $("stream-rate").textContent = s && s.moved ? s.mb_per_s.toFixed(1) + " MB/s" : "–";
    const check = $("stream-check");
    check.textContent = s ? (s.failure ? s.failure + "; " : "") + s.check : "–";
    check.className = !s || !s.checked || s.moved === 0 ? "" : s.mismatches === 0 && !s.failure ? "good" : "bad";
    const d = detail();
    const running = !!(s && s.running);
    $("stream-start").disabled = running || !(d && d.open);
    $("stream-stop").disabled = !s;
    for (const format of ["bin", "csv"]) {
      $("save-" + format).href = "/api/boards/" + board + "/block?format=" + format;
    }
  }

  function renderOutput(d) {
    const result = $("output-result");
    const head = $("output-head");
    if (!d || !d.output) {
      result.textContent = d && d.sim_device === null && d.open ? "the simulated device behind this board was not found" : "–";
      result.className = "result-line";
      head.textContent = "";
      return;
    }
    result.textContent = d.output.text;
    result.className = "result-line " + (d.output.pattern === "" ? "" : d.output.matches ? "good" : "bad");
    head.textContent = d.output.head.length ? "first words: " + d.output.head.join(", ") + (d.output.received > d.output.head.length ? ", …" : "") : "";
  }

  function renderLog(s) {
    const last = s.log.length ? s.log[s.log.length - 1] : null;
    const key = s.log.length + ":" + (last ? last.id + ":" + last.repeat + ":" + last.result : "");
    if (key === lastLogKey) return;
    lastLogKey = key;
    const body = $("log-table").tBodies[0];
    body.replaceChildren();
    for (let i = s.log.length - 1; i >= 0; i--) {
      const e = s.log[i];
      const bad = e.status !== null && e.status !== 0x200;
      body.append(el("tr", {}, [
        el("td", { class: "time", text: timeText(e.time_ms) }),
        el("td", { text: e.board ? String(e.board) : "–" }),
        el("td", { class: "call", text: e.function + "(" + e.arguments + ")" }),
        el("td", { class: "mono", text: e.result }),
        el("td", { class: "status-cell" + (bad ? " bad" : ""), text: e.status_text }),
        el("td", { class: "note" }, [e.repeat !== 1 ? el("span", { class: "repeat", text: "× " + number(e.repeat) + " " }) : "", e.note]),
      ]));
    }
  }

  // ---- The trigger and the recording of the selected board ---------------------------

  // What "where" means, for the value against its level or for one bit.
  const triggerTypes = {
    value: [["rising", "rising to the level"], ["falling", "falling below the level"], ["either", "crossing the level"],
            ["high", "at or above the level"], ["low", "below the level"]],
    bit: [["rising", "rising edge, 0 to 1"], ["falling", "falling edge, 1 to 0"], ["either", "either edge"],
          ["high", "at 1"], ["low", "at 0"]],
  };

  function showTriggerFields() {
    const on = $("trigger-on").value;
    const type = $("trigger-type");
    const keep = type.value || "rising";
    type.replaceChildren(...triggerTypes[on].map(([value, text]) => el("option", { value, text })));
    type.value = keep;
    for (const label of document.querySelectorAll("#trigger .for-bit")) label.hidden = on !== "bit";
    for (const label of document.querySelectorAll("#trigger .for-value")) label.hidden = on !== "value";
  }

  function renderTrigger(d) {
    const scope = d ? d.scope : null;
    if (scope && triggerFormFor !== selected) {
      // The forms show the board's trigger, and its stream's channel and
      // block, when the board is chosen; after that they are the user's.
      triggerFormFor = selected;
      if (d.stream) {
        $("stream-channel").value = String(d.stream.channel);
        $("stream-words").value = String(d.stream.block);
      }
      const t = scope.trigger;
      $("trigger-mode").value = t.mode;
      $("trigger-on").value = t.on;
      $("trigger-bit").value = String(t.bit);
      $("trigger-level").value = hex(t.level);
      $("trigger-type").value = t.type;
      showTriggerFields();
      $("trigger-type").value = t.type;
      $("trigger-position").value = String(t.position);
    }
    const line = $("trigger-state");
    if (!scope) {
      line.textContent = "";
      return;
    }
    line.textContent = scopeText(scope);
    line.className = "trigger-state" + (scope.frozen ? " frozen" : scope.waiting ? " armed" : "");
  }

  function scopeText(scope) {
    return scope.trigger.text + (scope.frozen ? "; frozen" : scope.waiting ? "; waiting for the trigger" : "");
  }

  function setTrigger() {
    return boardPost("stream/trigger", {
      mode: $("trigger-mode").value, on: $("trigger-on").value, bit: $("trigger-bit").value,
      level: $("trigger-level").value.trim(), type: $("trigger-type").value, position: $("trigger-position").value.trim(),
    });
  }

  function renderRecording(d) {
    const r = d ? d.recording : null;
    const line = $("record-state");
    const on = !!(r && r.running);
    $("record-start").disabled = on || !(d && d.stream && d.stream.running);
    $("record-stop").disabled = !on;
    if (!r) {
      line.textContent = d && d.stream && d.stream.running ? "" : "start a stream to record it";
      line.className = "record-state";
      return;
    }
    line.textContent = r.text;
    line.className = "record-state " + (on ? "on" : r.failure ? "bad" : "done");
  }

  // ---- The scopes: one for each board with a stream, side by side ---------------------

  // The little-endian words of a frame's base64 text.
  function decode(base64) {
    const text = atob(base64);
    const words = new Uint32Array(text.length >>> 2);
    for (let i = 0, k = 0; i < words.length; i++, k += 4) {
      words[i] = (text.charCodeAt(k) | (text.charCodeAt(k + 1) << 8) | (text.charCodeAt(k + 2) << 16) |
                  (text.charCodeAt(k + 3) << 24)) >>> 0;
    }
    return words;
  }

  function plotWidth(node) {
    return Math.max(160, node.clientWidth);
  }

  // The plots' colours, from the style sheet's variables: read once, and
  // again when the system's colour scheme changes.
  let plotColours = null;
  function colours() {
    if (plotColours) return plotColours;
    const css = getComputedStyle(document.documentElement);
    const v = (name) => css.getPropertyValue(name).trim();
    plotColours = { line: v("--plot-line"), line2: v("--plot-line-2"), band: v("--plot-band"), lane: v("--plot-lane"),
                    laneBand: v("--plot-lane-band"), axis: v("--plot-axis"), grid: v("--plot-grid"),
                    marker: v("--plot-marker"), bg: v("--plot-bg"), ink: v("--ink") };
    return plotColours;
  }

  function renderScopes(s) {
    const shown = s.details.filter((d) => d.stream || scopes[d.board]).map((d) => d.board);
    for (const board of Object.keys(scopes).map(Number)) {
      const d = s.details.find((x) => x.board === board);
      if (!d || !d.stream) removeScope(board);
    }
    for (const board of shown) {
      const d = s.details.find((x) => x.board === board);
      if (!d.stream) continue;
      const sc = scopeOf(board);
      sc.tile.classList.toggle("selected", board === selected);
      sc.scope = d.scope;
      $("scope-what-" + board).textContent = scopeText(d.scope);
      const freeze = sc.tile.querySelector('[data-scope="freeze"]');
      freeze.textContent = d.scope.frozen ? "Continue" : "Freeze";
      freeze.title = d.scope.frozen ? "New frames again" : "Keep this frame while the stream runs on";
      renderStream(board, d.stream);
    }
    $("no-scopes").hidden = Object.keys(scopes).length > 0;
  }

  function removeScope(board) {
    const sc = scopes[board];
    if (sc.words) sc.words.destroy();
    if (sc.lanes) sc.lanes.destroy();
    sc.tile.remove();
    delete scopes[board];
    delete frames[board];
  }

  // The tile of a board's scope: its name, what it shows, its tools and
  // its two plots, the value and the bit lanes, on one time axis.
  function scopeOf(board) {
    if (scopes[board]) return scopes[board];
    const tool = (name, text, title) => el("button", { type: "button", class: "secondary", "data-scope": name, title, text });
    const title = el("span", { class: "title", text: "Board " + board, title: "Work on this board" });
    title.addEventListener("click", () => { selected = board; render(state); });
    const tile = el("div", { class: "scope", id: "scope-" + board, "data-board": String(board) }, [
      el("div", { class: "scope-head" }, [title, el("span", { class: "what", id: "scope-rate-" + board }),
                                          el("span", { class: "what", id: "scope-what-" + board }),
                                          el("span", { class: "what at", id: "scope-at-" + board })]),
      el("div", { class: "scope-tools" }, [
        tool("freeze", "Freeze", ""),
        tool("out", "−", "Zoom out"), tool("in", "+", "Zoom in"),
        tool("left", "◀", "Pan to earlier samples"), tool("right", "▶", "Pan to later samples"),
        tool("reset", "Reset zoom", "Show the whole frame"),
        el("span", { class: "zoomed", id: "scope-zoomed-" + board }),
        el("span", { class: "spacer" }),
        tool("png", "Save PNG", "The visible frame as a picture"),
        el("a", { class: "button", "data-scope": "csv", href: "/api/boards/" + board + "/frame.csv", download: "",
                  title: "The visible frame's words as CSV: sample number and word", text: "Save CSV" }),
      ]),
      el("div", { class: "plot", id: "plot-words-" + board, "data-points": "0" }),
      el("div", { class: "plot lanes-plot", id: "plot-lanes-" + board, "data-points": "0" }),
    ]);
    const sc = { board, tile, words: null, lanes: null, lanesKey: "", drawn: 0, scope: null,
                 trigger: 0, origin: 0, view: null, window: 0 };
    scopes[board] = sc;
    tile.querySelector('[data-scope="freeze"]').addEventListener("click", () =>
      post("/api/boards/" + board + "/stream/freeze", { frozen: sc.scope && sc.scope.frozen ? 0 : 1 }));
    tile.querySelector('[data-scope="out"]').addEventListener("click", () => zoomBy(sc, 2));
    tile.querySelector('[data-scope="in"]').addEventListener("click", () => zoomBy(sc, 0.5));
    tile.querySelector('[data-scope="left"]').addEventListener("click", () => panBy(sc, -0.5));
    tile.querySelector('[data-scope="right"]').addEventListener("click", () => panBy(sc, 0.5));
    tile.querySelector('[data-scope="reset"]').addEventListener("click", () => setView(sc, 0, sc.window));
    tile.querySelector('[data-scope="png"]').addEventListener("click", () => savePicture(sc));
    const list = $("scopes");
    const after = [...list.children].find((t) => Number(t.dataset.board) > board);
    list.insertBefore(tile, after || null);
    // The frames fit the plot as it is laid out, and the other scopes' plots change width.
    requestAnimationFrame(() => {
      for (const other of Object.values(scopes)) {
        if (other !== sc) { other.drawn = 0; for (const u of [other.words, other.lanes]) if (u) u.setSize({ width: plotWidth($("plot-words-" + other.board)), height: u.height }); }
        post("/api/boards/" + other.board + "/stream/view", { points: plotWidth($("plot-words-" + other.board)) }, undefined, undefined, true);
      }
      scheduleDraw();
    });
    return sc;
  }

  // ---- Zoom and pan, the same on both plots of a scope ---------------------------------
  //
  // A view is the part of the frame's window shown, from word `from` to
  // `to` (exclusive); the x axis counts samples from the trigger's word
  // (or from the window's first word, without a trigger). The panel sends
  // the view's words at full detail.

  function setView(sc, from, to) {
    if (!sc.window) return;
    from = Math.max(0, Math.min(sc.window - 1, Math.floor(from)));
    to = Math.max(from + 2, Math.min(sc.window, Math.ceil(to)));
    if (to > sc.window) { to = sc.window; from = Math.max(0, to - 2); }
    sc.view = { from, to };
    applyView(sc);
    const whole = from === 0 && to === sc.window;
    post("/api/boards/" + sc.board + "/stream/view",
         { points: plotWidth($("plot-words-" + sc.board)), from: whole ? 0 : from, to: whole ? 0 : to }, undefined, undefined, true);
  }

  function zoomBy(sc, factor) {
    if (!sc.view) return;
    const centre = (sc.view.from + sc.view.to) / 2;
    const span = Math.max(2, Math.min(sc.window, (sc.view.to - sc.view.from) * factor));
    let from = centre - span / 2;
    from = Math.max(0, Math.min(sc.window - span, from));
    setView(sc, from, from + span);
  }

  function panBy(sc, part) {
    if (!sc.view) return;
    const span = sc.view.to - sc.view.from;
    const from = Math.max(0, Math.min(sc.window - span, sc.view.from + span * part));
    setView(sc, from, from + span);
  }

  // The x scale of both plots from the view; with `data` for each plot,
  // their new data first, drawn once with its scale.
  function applyView(sc, data) {
    if (!sc.view) return;
    const min = sc.view.from - sc.trigger, max = sc.view.to - 1 - sc.trigger;
    [sc.words, sc.lanes].forEach((u, i) => {
      if (!u) return;
      u.batch(() => {
        if (data && data[i]) u.setData(data[i]);
        u.setScale("x", { min, max });
      });
    });
    const zoomed = sc.view.from !== 0 || sc.view.to !== sc.window;
    const text = zoomed ? "zoomed: " + number(sc.view.to - sc.view.from) + " of " + number(sc.window) + " words" : "";
    const note = $("scope-zoomed-" + sc.board);
    if (note.textContent !== text) note.textContent = text;
  }

  // A selection dragged across either plot zooms both.
  function plotCursor(sc) {
    return {
      drag: { x: true, y: false, setScale: false },
      bind: { dblclick: () => null },
      sync: { key: "scope-" + sc.board, setSeries: false },
    };
  }

  function plotHooks(sc) {
    return {
      setSelect: [(u) => {
        if (u.select.width < 3) return;
        const a = u.posToVal(u.select.left, "x"), b = u.posToVal(u.select.left + u.select.width, "x");
        u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
        setView(sc, a + sc.trigger, b + sc.trigger + 1);
      }],
      setScale: [(u, key) => {
        if (key !== "x") return;
        u.root.parentNode.dataset.xMin = String(Math.round(u.scales.x.min));
        u.root.parentNode.dataset.xMax = String(Math.round(u.scales.x.max));
      }],
      ready: [(u) => u.over.addEventListener("dblclick", () => setView(sc, 0, sc.window))],
      draw: [(u) => marker(u, sc)],
    };
  }

  // The trigger's word, and on the value plot its level, drawn over the plot.
  function marker(u, sc) {
    const scope = sc.scope;
    if (!scope || scope.trigger.mode === "off" || scope.trigger_at === null || scope.trigger_at === undefined) return;
    const c = colours();
    const ctx = u.ctx;
    ctx.save();
    ctx.strokeStyle = c.marker;
    ctx.lineWidth = Math.max(1, devicePixelRatio);
    ctx.setLineDash([4 * devicePixelRatio, 3 * devicePixelRatio]);
    const x = u.valToPos(0, "x", true);
    if (x >= u.bbox.left && x <= u.bbox.left + u.bbox.width) {
      ctx.beginPath();
      ctx.moveTo(x, u.bbox.top);
      ctx.lineTo(x, u.bbox.top + u.bbox.height);
      ctx.stroke();
    }
    if (u === sc.words && scope.trigger.on === "value") {
      const y = u.valToPos(scope.trigger.level, "y", true);
      if (y >= u.bbox.top && y <= u.bbox.top + u.bbox.height) {
        ctx.beginPath();
        ctx.moveTo(u.bbox.left, y);
        ctx.lineTo(u.bbox.left + u.bbox.width, y);
        ctx.stroke();
      }
    }
    ctx.restore();
  }

  // A narrow plot writes large numbers short, with the digits that still
  // tell its ticks apart: 2.74874B, 2.74876B.
  function axisNumbers(u, ticks) {
    if (u.width >= 520 || ticks.length === 0) return ticks.map((t) => number(t));
    const largest = Math.max(...ticks.map(Math.abs));
    if (largest < 1e5) return ticks.map((t) => number(t));
    const step = ticks.length > 1 ? Math.abs(ticks[1] - ticks[0]) : largest;
    const digits = Math.min(21, Math.max(1, Math.ceil(Math.log10(largest / Math.max(step, 1))) + 1));
    const format = Intl.NumberFormat("en-US", { notation: "compact", maximumSignificantDigits: digits });
    return ticks.map((t) => format.format(t));
  }

  const triggered = (scope) => !!scope && scope.trigger_at !== null && scope.trigger_at !== undefined;

  function xLabel(sc) {
    return triggered(sc.scope) ? "samples from the trigger" : "samples from the frame's first word";
  }

  function wordsPlotOf(sc) {
    if (sc.words) return sc.words;
    const node = $("plot-words-" + sc.board);
    const c = colours();
    const formatWord = (u, v) => (v === null || v === undefined ? "–" : v + " (" + hex(v) + ")");
    const narrow = plotWidth(node) < 520;
    sc.words = new uPlot({
      width: plotWidth(node), height: narrow ? 180 : 220,
      scales: { x: { time: false } },
      axes: [
        { label: xLabel(sc), space: 90, values: axisNumbers, stroke: c.axis, grid: { stroke: c.grid }, ticks: { stroke: c.grid } },
        { size: narrow ? 72 : 110, space: 36, values: axisNumbers, stroke: c.axis, grid: { stroke: c.grid }, ticks: { stroke: c.grid } },
      ],
      series: [
        { label: "sample", value: (u, v) => (v === null || v === undefined ? "–" : number(sc.origin + v)) },
        { label: "max", stroke: c.line, width: 1, value: formatWord },
        { label: "min", stroke: c.line2, width: 1, value: formatWord },
      ],
      bands: [{ series: [1, 2], fill: c.band }],
      legend: { live: true },
      cursor: plotCursor(sc),
      hooks: plotHooks(sc),
    }, [[], [], []], node);
    return sc.words;
  }

  function lanesPlotOf(sc) {
    const list = [...lanes].sort((a, b) => a - b);
    const key = list.join(",");
    if (sc.lanes && key === sc.lanesKey) return { plot: sc.lanes, list };
    if (sc.lanes) sc.lanes.destroy();
    sc.lanesKey = key;
    const node = $("plot-lanes-" + sc.board);
    const c = colours();
    const series = [{ label: "sample" }];
    const bands = [];
    const step = uPlot.paths.stepped({ align: 1 });
    list.forEach((bit, i) => {
      series.push({ label: "bit " + bit, stroke: c.lane, width: 1, paths: step, value: (u, v) => (v === null ? "–" : String(Math.round(v - 1.5 * i))) });
      series.push({ label: "bit " + bit + " low", stroke: c.lane, width: 1, paths: step, show: true, value: () => "" });
      bands.push({ series: [1 + 2 * i, 2 + 2 * i], fill: c.laneBand });
    });
    const narrow = plotWidth(node) < 520;
    sc.lanes = new uPlot({
      width: plotWidth(node), height: Math.max(80, (narrow ? 20 : 24) * list.length + 40),
      scales: { x: { time: false }, y: { range: [-0.3, 1.5 * Math.max(1, list.length) - 0.2] } },
      axes: [
        { label: "", space: 90, size: 30, values: axisNumbers, stroke: c.axis, grid: { stroke: c.grid }, ticks: { stroke: c.grid } },
        { size: narrow ? 72 : 110, splits: () => list.map((_, i) => 1.5 * i + 0.5), values: () => list.map((b) => "bit " + b),
          stroke: c.axis, grid: { show: false }, ticks: { stroke: c.grid } },
      ],
      series, bands, legend: { show: false }, cursor: plotCursor(sc), hooks: plotHooks(sc),
    }, [[], ...list.flatMap(() => [[], []])], node);
    applyView(sc);
    return { plot: sc.lanes, list };
  }

  function draw() {
    drawPending = false;
    if (typeof uPlot === "undefined") return;
    for (const sc of Object.values(scopes)) {
      const frame = frames[sc.board];
      if (frame && frame.frame !== sc.drawn) drawScope(sc, frame);
    }
  }

  function drawScope(sc, frame) {
    sc.drawn = frame.frame;
    const scope = frame.scope;
    sc.scope = Object.assign({}, sc.scope || {}, scope);
    sc.window = scope.window;
    sc.trigger = scope.trigger_at === null || scope.trigger_at === undefined ? 0 : scope.trigger_at;
    sc.origin = scope.window_first + sc.trigger;
    sc.view = { from: scope.view.from, to: scope.view.to };
    const values = decode(frame.values);
    const starts = frame.raw ? null : decode(frame.starts);
    const n = frame.raw ? values.length : starts.length;
    const x = new Array(n), low = new Array(n), high = new Array(n), all = new Array(n), any = new Array(n);
    const first = frame.first_sample - sc.origin;
    for (let i = 0; i < n; i++) {
      if (frame.raw) {
        x[i] = first + i;
        low[i] = high[i] = all[i] = any[i] = values[i];
      } else {
        x[i] = first + starts[i];
        low[i] = values[4 * i]; high[i] = values[4 * i + 1]; all[i] = values[4 * i + 2]; any[i] = values[4 * i + 3];
      }
    }
    const words = wordsPlotOf(sc);
    const label = xLabel(sc);
    if (words.axes[0].label !== label) {
      words.axes[0].label = label;
      words.redraw(false, true);
    }
    const node = $("plot-words-" + sc.board);
    node.dataset.points = String(n);
    node.dataset.frame = String(frame.frame);
    node.dataset.firstSample = String(frame.first_sample);
    node.dataset.origin = String(sc.origin);
    sc.tile.dataset.triggerSample = triggered(scope) ? String(sc.origin) : "";
    $("scope-at-" + sc.board).textContent = (triggered(scope) ? "trigger at sample " : "from sample ") + number(sc.origin);
    sc.tile.dataset.frame = String(frame.frame);
    if (sc.board === selected) {
      $("stream-points").textContent = number(n) + (frame.raw ? " words" : " min/max of " + number(frame.words) + " words");
    }

    const { list } = lanesPlotOf(sc);
    const data = [x];
    list.forEach((bit, i) => {
      const up = new Array(n), down = new Array(n);
      const mask = 2 ** bit;
      for (let k = 0; k < n; k++) {
        up[k] = 1.5 * i + (Math.floor(any[k] / mask) % 2);   // 1 somewhere in the bucket
        down[k] = 1.5 * i + (Math.floor(all[k] / mask) % 2); // 1 everywhere in the bucket
      }
      data.push(up, down);
    });
    $("plot-lanes-" + sc.board).dataset.points = String(n);
    applyView(sc, [[x, high, low], data]);
  }

  // Both plots of the scope as one picture, with a line that says what it shows.
  function savePicture(sc) {
    if (!sc.words || !sc.view) {
      showMessage("board " + sc.board + "'s scope shows nothing yet", false);
      return;
    }
    const parts = [sc.words, sc.lanes].filter(Boolean).map((u) => u.ctx.canvas);
    const ratio = parts[0].width / sc.words.width;
    const head = Math.round(28 * ratio);
    const picture = document.createElement("canvas");
    picture.width = Math.max(...parts.map((p) => p.width));
    picture.height = head + parts.reduce((sum, p) => sum + p.height, 0);
    const ctx = picture.getContext("2d");
    const c = colours();
    ctx.fillStyle = c.bg;
    ctx.fillRect(0, 0, picture.width, picture.height);
    ctx.fillStyle = c.ink;
    ctx.font = Math.round(13 * ratio) + "px system-ui, sans-serif";
    const from = sc.origin - sc.trigger + sc.view.from;
    ctx.fillText("TALVEX board " + sc.board + ": samples " + number(from) + " to " + number(from + sc.view.to - sc.view.from - 1) +
                 "; " + (sc.scope ? sc.scope.trigger.text : ""), 8 * ratio, 18 * ratio);
    let y = head;
    for (const p of parts) {
      ctx.drawImage(p, 0, y);
      y += p.height;
    }
    const name = "board" + sc.board + "-frame.png";
    picture.toBlob((blob) => {
      const link = el("a", { href: URL.createObjectURL(blob), download: name });
      document.body.append(link);
      link.click();
      setTimeout(() => { URL.revokeObjectURL(link.href); link.remove(); }, 10000);
      showMessage("saved board " + sc.board + "'s visible frame as " + name, true);
    }, "image/png");
  }

  function buildLanePicker() {
    const picker = $("lane-picker");
    for (let bit = 31; bit >= 0; bit--) {
      const box = el("input", { type: "checkbox", "data-bit": String(bit) });
      box.checked = lanes.has(bit);
      const label = el("label", { class: box.checked ? "on" : "", title: "bit " + bit }, [box, String(bit)]);
      box.addEventListener("change", () => {
        if (box.checked) lanes.add(bit); else lanes.delete(bit);
        label.classList.toggle("on", box.checked);
        if (lanes.size === 0) { lanes.add(bit); box.checked = true; label.classList.add("on"); }
        redrawAll();
      });
      picker.append(label);
    }
  }

  // Everything drawn again from the frames: after a change of the lanes, the
  // window's size or the colours.
  function redrawAll(rebuild) {
    for (const sc of Object.values(scopes)) {
      if (rebuild) {
        if (sc.words) { sc.words.destroy(); sc.words = null; }
        if (sc.lanes) { sc.lanes.destroy(); sc.lanes = null; sc.lanesKey = ""; }
      }
      sc.drawn = 0;
    }
    scheduleDraw();
  }

  // The plots follow the window's size, once it has settled; the body then
  // tells the size it was laid out for.
  const laidOut = () => { document.body.dataset.laidOut = window.innerWidth + "x" + window.innerHeight; };
  let resizeTimer = null;
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      redrawAll(true);
      requestAnimationFrame(laidOut);
      for (const d of state ? state.details : []) {
        if (d.stream && d.stream.running && scopes[d.board]) {
          post("/api/boards/" + d.board + "/stream/view", { points: plotWidth($("plot-words-" + d.board)) }, undefined, undefined, true);
        }
      }
    }, 200);
  });
  window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
    plotColours = null;
    redrawAll(true);
  });

  // ---- Operations ---------------------------------------------------------------------

  function parseNumber(text) {
    text = String(text).trim();
    if (/^[0-9]+$/.test(text)) return Number(text);
    if (/^0[xX][0-9a-fA-F]+$/.test(text)) return parseInt(text.slice(2), 16);
    return null;
  }

  function autocal() {
    $("autocal-result").textContent = "calibrating";
    $("autocal-result").className = "result busy";
    return boardPost("autocal");
  }

  function patternParams() {
    const p = $("send-pattern").value;
    const params = { pattern: p, channel: $("send-channel").value, clear: $("send-clear").checked ? 1 : 0 };
    if (p === "counter") Object.assign(params, { words: $("send-words").value, start: $("send-start").value });
    if (p === "ramp") Object.assign(params, { words: $("send-words").value, start: $("send-start").value, step: $("send-step").value, period: $("send-period").value });
    if (p === "constant") Object.assign(params, { words: $("send-words").value, value: $("send-value").value });
    return params;
  }

  async function send() {
    const params = patternParams();
    if (params.pattern !== "file") return boardPost("send", params);
    const file = $("send-file").files[0];
    if (!file) {
      showMessage("pick a file of words to send", false);
      return null;
    }
    params.name = file.name;
    params.format = $("send-format").value;
    return boardPost("send", params, await file.arrayBuffer());
  }

  function showPatternFields() {
    const p = $("send-pattern").value;
    for (const label of document.querySelectorAll("#output-card .form label")) {
      const classes = [...label.classList].filter((c) => c.startsWith("for-"));
      if (classes.length === 0) continue;
      const shown = classes.includes("for-" + p) || (classes.includes("for-generated") && p !== "file");
      label.style.display = shown ? "" : "none";
    }
  }

  function wire() {
    for (let m = 0; m < 16; m++) $("input-mode").append(el("option", { value: String(m), text: String(m) }));
    $("scan").addEventListener("click", () => post("/api/scan"));
    $("status-reset").addEventListener("click", () => boardPost("status/reset"));
    for (const button of document.querySelectorAll("button[data-op]")) {
      button.addEventListener("click", () => boardPost(button.dataset.op));
    }
    $("input-mode-set").addEventListener("click", () => boardPost("input-mode", { mode: $("input-mode").value }));
    $("output-mode-set").addEventListener("click", () => boardPost("output-mode", { mode: $("output-mode").value }));
    $("autocal").addEventListener("click", autocal);
    $("reg-read").addEventListener("click", () => boardPost("read", { offset: $("reg-offset").value.trim() }));
    $("reg-write").addEventListener("click", () => boardPost("write", { offset: $("reg-offset").value.trim(), value: $("reg-value").value.trim() }));
    $("reg-offset").addEventListener("input", () => state && renderRegisters(state, detail()));
    for (const button of document.querySelectorAll("button[data-irq]")) {
      button.addEventListener("click", () => boardPost("interrupt/" + button.dataset.irq, { selection: button.dataset.irqDma, source: 1 }));
    }
    for (const row of document.querySelectorAll("#notifications tr[data-source]")) {
      for (const button of row.querySelectorAll("button[data-notify]")) {
        button.addEventListener("click", () => boardPost("notify/" + button.dataset.notify, { source: row.dataset.source }));
      }
    }
    $("stream-start").addEventListener("click", () => {
      delete frames[selected];
      boardPost("stream/start", {
        channel: $("stream-channel").value, words: $("stream-words").value.trim(),
        points: scopes[selected] ? plotWidth($("plot-words-" + selected)) : plotWidth($("scopes")),
        clear: $("stream-clear").checked ? 1 : 0,
      });
    });
    $("stream-stop").addEventListener("click", () => boardPost("stream/stop"));
    for (let bit = 0; bit < 32; bit++) $("trigger-bit").append(el("option", { value: String(bit), text: String(bit) }));
    $("trigger-on").addEventListener("change", showTriggerFields);
    showTriggerFields();
    $("trigger-set").addEventListener("click", setTrigger);
    $("record-start").addEventListener("click", () => boardPost("record/start", { path: $("record-path").value, format: $("record-format").value }));
    $("record-stop").addEventListener("click", () => boardPost("record/stop"));
    // Enter in a field does what the button beside it does.
    document.addEventListener("keydown", (event) => {
      const target = event.target;
      if (event.key !== "Enter" || !target.dataset || !target.dataset.enter || event.isComposing) return;
      event.preventDefault();
      const button = $(target.dataset.enter);
      if (button && !button.disabled) button.click();
    });
    $("send").addEventListener("click", send);
    $("take-output").addEventListener("click", () => boardPost("output/take"));
    $("send-pattern").addEventListener("change", showPatternFields);
    showPatternFields();
    buildLanePicker();
  }

  wire();
  laidOut();
  loadState().catch(() => {}).then(connect);  // the live view sends the state too
})();
