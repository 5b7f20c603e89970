// The canvas over the video: the pointer, a ripple per click and badges for
// typing and scrolling, drawn for one moment of the recording. It reports what
// it drew, in CSS pixels of the canvas, so the page can expose it.
(() => {
  "use strict";
  const { pointerAt, pointToDisplay, ripplesAt, badgesAt } = globalThis.VeskViewer.maths;

  const POINTER = [255, 31, 168];
  const BUTTONS = { left: [47, 155, 255], right: [255, 165, 31] };
  const BADGES = { type: [60, 200, 120], scroll: [170, 120, 255] };
  const rgba = (c, a = 1) => `rgba(${c[0]}, ${c[1]}, ${c[2]}, ${a})`;

  class Overlay {
    constructor(canvas) {
      this.canvas = canvas;
      this.context = canvas.getContext("2d");
      this.cssWidth = 0;
      this.cssHeight = 0;
    }

    // The backing store follows the displayed size at the screen's pixel density.
    resize(cssWidth, cssHeight, pixelRatio) {
      this.cssWidth = cssWidth;
      this.cssHeight = cssHeight;
      this.pixelRatio = pixelRatio;
      this.canvas.width = Math.max(1, Math.round(cssWidth * pixelRatio));
      this.canvas.height = Math.max(1, Math.round(cssHeight * pixelRatio));
    }

    clear() {
      const c = this.context;
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.clearRect(0, 0, this.canvas.width, this.canvas.height);
      c.setTransform(this.pixelRatio, 0, 0, this.pixelRatio, 0, 0);
    }

    // rect: where the log's video pixels lie on the canvas ({x, y, scale}).
    draw(log, ms, rect) {
      this.clear();
      const dsf = log.viewport.deviceScaleFactor;
      const drawn = { pointer: null, ripples: [], badges: [] };
      for (const ripple of ripplesAt(log.actions, ms)) {
        const at = pointToDisplay(ripple.point, dsf, rect);
        const radius = ripple.down ? 12 + 10 * ripple.progress : 22 + 14 * ripple.fade;
        this.drawRipple(at, radius, ripple);
        drawn.ripples.push({ id: ripple.id, button: ripple.button, down: ripple.down,
          x: at.x, y: at.y, radius });
      }
      const point = pointerAt(log.pointer, ms);
      if (point) {
        const at = pointToDisplay(point, dsf, rect);
        this.drawPointer(at);
        drawn.pointer = { x: at.x, y: at.y };
      }
      badgesAt(log.actions, ms).forEach((badge, i) => {
        this.drawBadge(rect, i, badge);
        drawn.badges.push(badge);
      });
      return drawn;
    }

    drawPointer(at) {
      const c = this.context;
      c.beginPath();
      c.arc(at.x, at.y, 9, 0, 2 * Math.PI);
      c.strokeStyle = "rgba(0, 0, 0, 0.55)";
      c.lineWidth = 1.5;
      c.stroke();
      c.beginPath();
      c.arc(at.x, at.y, 7, 0, 2 * Math.PI);
      c.strokeStyle = "#fff";
      c.lineWidth = 2;
      c.stroke();
      c.beginPath();
      c.arc(at.x, at.y, 6, 0, 2 * Math.PI);
      c.fillStyle = rgba(POINTER);
      c.fill();
    }

    drawRipple(at, radius, ripple) {
      const c = this.context;
      const colour = BUTTONS[ripple.button] || BUTTONS.left;
      const alpha = 1 - ripple.fade;
      c.beginPath();
      c.arc(at.x, at.y, radius, 0, 2 * Math.PI);
      c.fillStyle = rgba(colour, 0.18 * alpha);
      c.fill();
      c.strokeStyle = rgba(colour, alpha);
      c.lineWidth = 3;
      c.stroke();
      // The label sits beside the ring, never over it, so the ring stays whole.
      const text = ripple.button === "right" ? "right" : "left";
      c.font = "600 12px system-ui, sans-serif";
      const width = c.measureText(text).width + 10;
      const x = at.x + radius + 6;
      c.fillStyle = `rgba(0, 0, 0, ${0.75 * alpha})`;
      c.fillRect(x, at.y - 9, width, 18);
      c.fillStyle = `rgba(255, 255, 255, ${alpha})`;
      c.textBaseline = "middle";
      c.fillText(text, x + 5, at.y);
    }

    drawBadge(rect, index, badge) {
      const c = this.context;
      const text = badge.type === "type"
        ? `Typing · ${badge.typed} of ${badge.keys} keys` : "Scrolling";
      c.font = "600 13px system-ui, sans-serif";
      const width = c.measureText(text).width + 30;
      const x = rect.x + 10;
      const y = rect.y + 10 + index * 30;
      c.fillStyle = "rgba(0, 0, 0, 0.75)";
      c.fillRect(x, y, width, 24);
      c.beginPath();
      c.arc(x + 12, y + 12, 5, 0, 2 * Math.PI);
      c.fillStyle = rgba(BADGES[badge.type]);
      c.fill();
      c.fillStyle = "#fff";
      c.textBaseline = "middle";
      c.fillText(text, x + 22, y + 12.5);
    }
  }

  const ns = (globalThis.VeskViewer = globalThis.VeskViewer || {});
  ns.overlay = Object.freeze({ Overlay, POINTER, BUTTONS, BADGES });
})();
