// The timeline under the video: one mark per action in a lane for its kind,
// details on hover, a click on a mark seeks to the first frame that shows the
// action, and a click or drag on the bar seeks to the frame under the pointer.
(() => {
  "use strict";
  const { formatSeconds, clamp } = globalThis.VeskViewer.maths;

  const LANES = [
    { type: "click", label: "Clicks" },
    { type: "type", label: "Typing" },
    { type: "scroll", label: "Scrolling" },
  ];

  function describeAction(a) {
    const lines = [];
    if (a.type === "click") {
      lines.push(`Click #${a.id} · ${a.button} button`);
      lines.push(`at ${a.point.x}, ${a.point.y} points`);
      lines.push(`down ${formatSeconds(a.tDown)}, up ${formatSeconds(a.tUp)} ` +
        `(held ${Math.round(a.tUp - a.tDown)} ms)`);
    } else if (a.type === "type") {
      lines.push(`Typing #${a.id} · ${a.keys.length} keys`);
      lines.push(`${formatSeconds(a.tStart)} to ${formatSeconds(a.tEnd)}`);
    } else {
      lines.push(`${a.type === "scroll" ? "Scrolling" : String(a.type)} #${a.id}`);
      lines.push(a.tStart === a.tEnd
        ? `at ${formatSeconds(a.tStart)}` : `${formatSeconds(a.tStart)} to ${formatSeconds(a.tEnd)}`);
    }
    return lines;
  }

  class Timeline {
    // seekToAction(action) and seekToMs(ms) are the player's; the timeline
    // only says where to go.
    constructor(root, { seekToAction, seekToMs }) {
      this.root = root;
      this.seekToAction = seekToAction;
      this.seekToMs = seekToMs;
      this.durationMs = 0;
      this.lanes = root.querySelector(".lanes");
      this.playhead = root.querySelector(".playhead");
      this.tooltip = root.querySelector(".tooltip");
      this.bar = root.querySelector(".bar");
      this.bar.addEventListener("pointerdown", (e) => {
        if (e.target.closest(".mark, .lane-label") || !this.durationMs) return;
        this.bar.setPointerCapture(e.pointerId);
        this.scrubTo(e);
        const move = (m) => this.scrubTo(m);
        const up = () => {
          this.bar.removeEventListener("pointermove", move);
          this.bar.removeEventListener("pointerup", up);
        };
        this.bar.addEventListener("pointermove", move);
        this.bar.addEventListener("pointerup", up);
      });
    }

    scrubTo(event) {
      const box = this.bar.getBoundingClientRect();
      this.seekToMs(clamp((event.clientX - box.left) / box.width, 0, 1) * this.durationMs);
    }

    // Lays out the marks of a log's actions over a video of durationMs.
    show(actions, durationMs) {
      this.durationMs = durationMs;
      this.lanes.replaceChildren();
      const share = (ms) => `${clamp(ms / durationMs, 0, 1) * 100}%`;
      const known = new Set(LANES.map((l) => l.type));
      for (const lane of LANES) {
        const row = document.createElement("div");
        row.className = `lane lane-${lane.type}`;
        const label = document.createElement("span");
        label.className = "lane-label";
        label.textContent = lane.label;
        row.append(label);
        this.lanes.append(row);
      }
      for (const action of actions) {
        const type = known.has(action.type) ? action.type : "scroll";
        const mark = document.createElement("button");
        mark.type = "button";
        mark.className = `mark mark-${type}` + (action.button ? ` mark-${action.button}` : "");
        mark.dataset.id = action.id;
        mark.dataset.type = action.type;
        mark.style.left = share(action.tStart);
        mark.style.width = share(action.tEnd - action.tStart);
        const details = describeAction(action);
        mark.setAttribute("aria-label", details.join(", "));
        mark.addEventListener("click", () => this.seekToAction(action));
        mark.addEventListener("pointerenter", () => this.showTooltip(mark, details));
        mark.addEventListener("focus", () => this.showTooltip(mark, details));
        mark.addEventListener("pointerleave", () => this.hideTooltip());
        mark.addEventListener("blur", () => this.hideTooltip());
        this.lanes.querySelector(`.lane-${type}`).append(mark);
      }
    }

    showTooltip(mark, lines) {
      this.tooltip.replaceChildren(...lines.map((text) => {
        const line = document.createElement("div");
        line.textContent = text;
        return line;
      }));
      this.tooltip.hidden = false;
      const box = this.root.getBoundingClientRect();
      const at = mark.getBoundingClientRect();
      const left = clamp(at.left - box.left, 0, Math.max(0, box.width - this.tooltip.offsetWidth));
      this.tooltip.style.left = `${left}px`;
      // Below the timeline, where it hides neither the picture nor the controls.
      this.tooltip.style.top = `${this.root.offsetHeight + 6}px`;
    }

    hideTooltip() {
      this.tooltip.hidden = true;
    }

    setTime(ms) {
      this.playhead.style.left = `${this.durationMs ? clamp(ms / this.durationMs, 0, 1) * 100 : 0}%`;
    }
  }

  const ns = (globalThis.VeskViewer = globalThis.VeskViewer || {});
  ns.timeline = Object.freeze({ Timeline, describeAction });
})();
