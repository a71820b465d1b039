// An AudioWorklet that reads the key signal of the page's sound (the
// envelope that multiplies the tone) frame by frame and reports every edge:
// the frame at which it crosses half way, the nearer of the two frames
// around the crossing (a step from 0 to 1 lands on its first frame at 1).
class TaprixTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.on = false;
    this.last = 0;
    this.found = [];
  }

  process(inputs) {
    const samples = inputs[0]?.[0];
    if (samples) {
      for (let i = 0; i < samples.length; ++i) {
        const value = samples[i];
        const on = value >= 0.5;
        if (on !== this.on) {
          const before = Math.abs(this.last - 0.5) < Math.abs(value - 0.5) ? 1 : 0;
          this.found.push({ frame: currentFrame + i - before, on });
          this.on = on;
        }
        this.last = value;
      }
    }
    if (this.found.length && currentFrame % 4096 < 128) {
      this.port.postMessage(this.found);
      this.found = [];
    }
    return true;
  }
}
registerProcessor('taprix-tap', TaprixTap);
