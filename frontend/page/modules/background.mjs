// The drifting particles behind the page. Speeds are in pixels per 60 Hz frame; each drawn frame
// moves the particles by the time that has passed, so they drift equally fast however often frames
// are drawn.
import { softwareRendered } from './bridge.mjs';
import { byId } from './dom.mjs';

export const particles = [];
// When the last moving frame was drawn (performance.now()); null while the particles stand still.
export let backgroundDrawnAt = null;

const displayFrameMs = 1000 / 60;
// After a pause (window hidden) particles go on from where they were instead of leaping.
const longestStepMs = 250;
let canvas = null;
let context = null;
let frameMs = 0;
let reducedMotion = null;
let backgroundTimer = 0;
let backgroundRequest = 0;

function resizeBackground() {
  canvas.width = window.innerWidth;
  canvas.height = window.innerHeight;
  drawBackground(); // resizing cleared the buffer
}

function createParticles(count) {
  for (let i = 0; i < count; i++) {
    particles.push({
      x: Math.random() * canvas.width,
      y: Math.random() * canvas.height,
      vx: (Math.random() - 0.5) * 0.3,
      vy: (Math.random() - 0.5) * 0.3,
      radius: Math.random() * 2 + 0.5,
      opacity: Math.random() * 0.5 + 0.1,
    });
  }
}

function drawBackground() {
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = '#00d4ff';
  for (const p of particles) {
    context.globalAlpha = p.opacity;
    context.beginPath();
    context.arc(p.x, p.y, p.radius, 0, Math.PI * 2);
    context.fill();
  }
  context.globalAlpha = 1;
}

function moveParticles(frames) {
  const width = canvas.width;
  const height = canvas.height;
  for (const p of particles) {
    p.x += p.vx * frames;
    p.y += p.vy * frames;
    if (p.x < 0) p.x = width; else if (p.x > width) p.x = 0;
    if (p.y < 0) p.y = height; else if (p.y > height) p.y = 0;
  }
}

// Elapsed time from the clock: some engines stamp frames at a fixed pace whatever the real delay.
function animateBackground() {
  const now = performance.now();
  backgroundRequest = 0;
  if (backgroundDrawnAt !== null) moveParticles(Math.min(now - backgroundDrawnAt, longestStepMs) / displayFrameMs);
  backgroundDrawnAt = now;
  drawBackground();
  requestBackgroundFrame();
}

function requestBackgroundFrame() {
  const request = () => { backgroundTimer = 0; backgroundRequest = requestAnimationFrame(animateBackground); };
  if (frameMs) backgroundTimer = setTimeout(request, frameMs);
  else request();
}

function stopBackground() {
  clearTimeout(backgroundTimer);
  cancelAnimationFrame(backgroundRequest);
  backgroundTimer = backgroundRequest = 0;
  backgroundDrawnAt = null;
}

// Runs only while the page is seen and motion is welcome; otherwise the particles stand still.
function updateBackgroundMotion() {
  const running = backgroundTimer || backgroundRequest;
  if (document.hidden || reducedMotion.matches) stopBackground();
  else if (!running) requestBackgroundFrame();
}

export function startBackground() {
  canvas = byId('bg-canvas');
  context = canvas.getContext('2d');
  // Every frame of the canvas repaints the whole page under it; without a GPU that costs a core
  // at the display's rate, so a software-rendered window draws the slow drift ten times a second.
  frameMs = softwareRendered() ? 100 : 0;
  reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
  resizeBackground();
  window.addEventListener('resize', resizeBackground);
  createParticles(40);
  drawBackground();
  reducedMotion.addEventListener('change', updateBackgroundMotion);
  document.addEventListener('visibilitychange', updateBackgroundMotion);
  updateBackgroundMotion();
}
