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
  let drawPending = false;
  let wordsPlot = null;
  let lanesPlot = null;
  let lanesKey = "";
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
      if (!drawPending) {
        drawPending = true;
        requestAnimationFrame(draw);
      }
    });
  }

  // ---- Formatting ------------------------------------------------------------

  const hex = (v, digits) => "0x" + (v >>> 0).toString(16).toUpperCase().padStart(digits || 8, "0");
  const bitsText = (f) => f.width === 1 ? "bit " + f.low : "bits " + f.low + "-" + (f.low + f.width - 1);
  const fieldValue = (value, f) => Math.floor(value / 2 ** f.low) % 2 ** f.width;
  const number = (v) => Number(v).toLocaleString("en-US");
  function timeText(ms) {
    const d = new Date(ms);
    return d.toLocaleTimeString("en-GB", { hour12: false }) + "." + String(d.getMilliseconds()).padStart(3, "0");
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
    const open = !!(d && d.open);
    for (const card of document.querySelectorAll(".needs-open")) card.classList.toggle("disabled", !open);
    for (const name of document.querySelectorAll(".board-name")) name.textContent = s.boards.length ? "board " + selected : "";
    $("status-board").textContent = "board " + selected;
    const status = $("status-word");
    if (d) {
      status.textContent = d.status.text;
      status.className = "status " + (d.status.value === 0x200 ? "good" : "bad");
    } else {
      status.textContent = "–";
      status.className = "status";
    }
    renderRegisters(s, d);
    renderControl(d);
    renderInterrupts(d);
    renderStream(selected, d ? d.stream : null);
    renderOutput(d);
    renderLog(s);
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
      el("td", {}, [fields]), el("td", {}, [read]),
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

  function renderStream(board, s) {
    if (board !== selected) return;
    $("stream-state").textContent = !s ? "stopped" : s.running ? "streaming" : s.failure ? "ended" : "stopped";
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

  // ---- Plots -------------------------------------------------------------------------

  function decode(base64) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const view = new DataView(bytes.buffer);
    const words = new Array(bytes.length / 4);
    for (let i = 0; i < words.length; i++) words[i] = view.getUint32(4 * i, true);
    return words;
  }

  function plotWidth(id) {
    return Math.max(200, $(id).clientWidth);
  }

  function ensureWordsPlot() {
    if (wordsPlot) return wordsPlot;
    const formatWord = (u, v) => (v === null || v === undefined ? "–" : v + " (" + hex(v) + ")");
    wordsPlot = new uPlot({
      width: plotWidth("plot-words"), height: 240,
      scales: { x: { time: false } },
      axes: [
        { label: "sample number", space: 140, values: (u, ticks) => ticks.map((t) => number(t)) },
        { size: 120, space: 40, values: (u, ticks) => ticks.map((t) => number(t)) },
      ],
      series: [
        { label: "sample", value: (u, v) => (v === null ? "–" : number(v)) },
        { label: "max", stroke: "#1f6fb2", width: 1, value: formatWord },
        { label: "min", stroke: "#6aa6d8", width: 1, value: formatWord },
      ],
      bands: [{ series: [1, 2], fill: "rgba(31,111,178,0.18)" }],
      legend: { live: true },
      cursor: { drag: { x: true, y: false } },
    }, [[], [], []], $("plot-words"));
    return wordsPlot;
  }

  function ensureLanesPlot() {
    const list = [...lanes].sort((a, b) => a - b);
    const key = list.join(",");
    if (lanesPlot && key === lanesKey) return { plot: lanesPlot, list };
    if (lanesPlot) lanesPlot.destroy();
    lanesKey = key;
    const series = [{ label: "sample" }];
    const bands = [];
    const step = uPlot.paths.stepped({ align: 1 });
    list.forEach((bit, i) => {
      series.push({ label: "bit " + bit, stroke: "#1d7a3a", width: 1, paths: step, value: (u, v) => (v === null ? "–" : String(Math.round(v - 1.5 * i))) });
      series.push({ label: "bit " + bit + " low", stroke: "#1d7a3a", width: 1, paths: step, show: true, value: () => "" });
      bands.push({ series: [1 + 2 * i, 2 + 2 * i], fill: "rgba(29,122,58,0.25)" });
    });
    lanesPlot = new uPlot({
      width: plotWidth("plot-lanes"), height: Math.max(80, 26 * list.length + 40),
      scales: { x: { time: false }, y: { range: [-0.3, 1.5 * Math.max(1, list.length) - 0.2] } },
      axes: [
        { label: "sample number", space: 140, values: (u, ticks) => ticks.map((t) => number(t)) },
        { size: 120, splits: () => list.map((_, i) => 1.5 * i + 0.5), values: () => list.map((b) => "bit " + b) },
      ],
      series, bands, legend: { show: false }, cursor: { drag: { x: true, y: false } },
    }, [[], ...list.flatMap(() => [[], []])], $("plot-lanes"));
    return { plot: lanesPlot, list };
  }

  function draw() {
    drawPending = false;
    const frame = frames[selected];
    if (!frame || typeof uPlot === "undefined") return;
    const values = decode(frame.values);
    const starts = frame.raw ? null : decode(frame.starts);
    const n = frame.raw ? values.length : starts.length;
    const x = new Array(n), low = new Array(n), high = new Array(n), all = new Array(n), any = new Array(n);
    for (let i = 0; i < n; i++) {
      if (frame.raw) {
        x[i] = frame.first_sample + i;
        low[i] = high[i] = all[i] = any[i] = values[i];
      } else {
        x[i] = frame.first_sample + starts[i];
        low[i] = values[4 * i]; high[i] = values[4 * i + 1]; all[i] = values[4 * i + 2]; any[i] = values[4 * i + 3];
      }
    }
    ensureWordsPlot().setData([x, high, low]);
    $("plot-words").dataset.points = String(n);
    $("plot-words").dataset.firstSample = String(frame.first_sample);
    $("stream-points").textContent = number(n) + (frame.raw ? " words" : " min/max of " + number(frame.words) + " words");

    const { plot, list } = ensureLanesPlot();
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
    plot.setData(data);
    $("plot-lanes").dataset.points = String(n);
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
        requestAnimationFrame(draw);
      });
      picker.append(label);
    }
  }

  // The plots follow the window's size, once it has settled; the body then
  // tells the size it was laid out for.
  const laidOut = () => { document.body.dataset.laidOut = window.innerWidth + "x" + window.innerHeight; };
  let resizeTimer = null;
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (wordsPlot) wordsPlot.setSize({ width: plotWidth("plot-words"), height: 240 });
      if (lanesPlot) { lanesPlot.destroy(); lanesPlot = null; lanesKey = ""; }
      draw();
      laidOut();
      const d = detail();
      if (d && d.stream && d.stream.running) {
        post("/api/boards/" + selected + "/stream/view", { points: plotWidth("plot-words") }, undefined, undefined, true);
      }
    }, 200);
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
        points: plotWidth("plot-words"), clear: $("stream-clear").checked ? 1 : 0,
      });
    });
    $("stream-stop").addEventListener("click", () => boardPost("stream/stop"));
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
