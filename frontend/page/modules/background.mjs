// The drifting particles behind the page. Speeds are in pixels per 60 Hz frame; each drawn frame
// moves the particles by the time that has passed, so they drift equally fast however often frames
// are drawn.
import { softwareRendered } from './bridge.mjs';
import { byId, on } from './dom.mjs';
import { scheduler } from './scheduler.mjs';
import { state } from './state.mjs';

export const particles = [];
// When the last moving frame was drawn (performance.now()); null while the particles stand still.
export let backgroundDrawnAt = null;

const displayFrameMs = 1000 / 60;
// Every frame of the canvas repaints the whole page under it; without a GPU that costs a core at
// the display's rate, so a software-rendered window draws the slow drift ten times a second.
const softwareFrameMs = 100;
// After a pause (window hidden) particles go on from where they were instead of leaping.
const longestStepMs = 250;
// The canvas, its context, whether frames are paced (software) and the reduced-motion query, set
// once at the start.
let scene = null;
let frameRequest = 0;

function resizeBackground() {
  scene.canvas.width = window.innerWidth;
  scene.canvas.height = window.innerHeight;
  drawBackground(); // resizing cleared the buffer
}

function createParticles(count) {
  for (let i = 0; i < count; i++) {
    particles.push({
      x: Math.random() * scene.canvas.width,
      y: Math.random() * scene.canvas.height,
      vx: (Math.random() - 0.5) * 0.3,
      vy: (Math.random() - 0.5) * 0.3,
      radius: Math.random() * 2 + 0.5,
      opacity: Math.random() * 0.5 + 0.1,
    });
  }
}

function drawBackground() {
  const { canvas, context } = scene;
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
  const { width, height } = scene.canvas;
  for (const p of particles) {
    p.x += p.vx * frames;
    p.y += p.vy * frames;
    if (p.x < 0) p.x = width; else if (p.x > width) p.x = 0;
    if (p.y < 0) p.y = height; else if (p.y > height) p.y = 0;
  }
}

const moving = () => !state.get().pageHidden && !scene.reducedMotion.matches;

// Elapsed time from the clock: some engines stamp frames at a fixed pace whatever the real delay.
function animateBackground() {
  const now = performance.now();
  frameRequest = 0;
  if (backgroundDrawnAt !== null) moveParticles(Math.min(now - backgroundDrawnAt, longestStepMs) / displayFrameMs);
  backgroundDrawnAt = now;
  drawBackground();
  // Paced, the next frame is asked for a full period after this one was drawn.
  if (scene.paced) scheduler.repeat('backgroundFrame', softwareFrameMs);
  else requestFrame();
}

function requestFrame() {
  if (!frameRequest && moving()) frameRequest = requestAnimationFrame(animateBackground);
}

function stopBackground() {
  scheduler.stop('backgroundFrame');
  cancelAnimationFrame(frameRequest);
  frameRequest = 0;
  backgroundDrawnAt = null;
}

// Runs only while the page is seen and motion is welcome; otherwise the particles stand still.
function updateBackgroundMotion() {
  if (!moving()) stopBackground();
  else if (!frameRequest && !scheduler.repeating('backgroundFrame')) requestFrame();
}

export function startBackground() {
  const canvas = byId('bg-canvas');
  scene = { canvas, context: canvas.getContext('2d'), paced: softwareRendered(),
    reducedMotion: window.matchMedia('(prefers-reduced-motion: reduce)') };
  scheduler.task('backgroundFrame', requestFrame);
  resizeBackground();
  on(window, 'resize', resizeBackground);
  createParticles(40);
  drawBackground();
  on(scene.reducedMotion, 'change', updateBackgroundMotion);
  state.subscribe(['pageHidden'], updateBackgroundMotion);
  updateBackgroundMotion();
}
