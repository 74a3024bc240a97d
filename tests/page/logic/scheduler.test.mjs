// The page's scheduler on a fake timer source: repeating, running by name, pausing while the page is
// hidden and catching up on return.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createScheduler } from '../../../frontend/page/modules/scheduler.mjs';

// A clock the test moves: timers fire in due order as time passes; as in a browser, a callback
// that throws stops only itself (advance gives back what was thrown).
function fakeTimers() {
  let now = 0;
  let nextHandle = 1;
  const pending = new Map(); // handle → { at, callback }
  return {
    source: {
      setTimeout: (callback, ms) => {
        pending.set(nextHandle, { at: now + ms, callback });
        return nextHandle++;
      },
      clearTimeout: (handle) => pending.delete(handle),
      now: () => now,
    },
    advance(ms) {
      const end = now + ms;
      const thrown = [];
      for (;;) {
        const due = [...pending].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        try {
          due[1].callback();
        } catch (error) {
          thrown.push(error.message);
        }
      }
      now = end;
      return thrown;
    },
    pendingCount: () => pending.size,
  };
}

function withTask(name = 'poll') {
  const timers = fakeTimers();
  const scheduler = createScheduler(timers.source);
  const runs = [];
  scheduler.task(name, (argument) => { runs.push({ at: timers.source.now(), argument }); return runs.length; });
  return { timers, scheduler, runs, at: () => runs.map((r) => r.at) };
}

test('a repeating task runs once per period until stopped; repeating again restarts the period', () => {
  const { timers, scheduler, at } = withTask();
  scheduler.repeat('poll', 1000);
  timers.advance(3500);
  assert.deepEqual(at(), [1000, 2000, 3000]);
  scheduler.repeat('poll', 1000); // at 3500
  timers.advance(1000);
  assert.deepEqual(at(), [1000, 2000, 3000, 4500]);
  scheduler.stop('poll');
  timers.advance(5000);
  assert.deepEqual(at(), [1000, 2000, 3000, 4500]);
  assert.equal(timers.pendingCount(), 0, 'a stopped task leaves no timer behind');
  assert.equal(scheduler.repeating('poll'), false);
});

test('run: now, with its argument and its result; a repeating task counts its period from there', () => {
  const { timers, scheduler, runs, at } = withTask();
  assert.equal(scheduler.run('poll', { quiet: false }), 1, 'the task result is given back');
  assert.deepEqual(runs[0], { at: 0, argument: { quiet: false } });
  assert.equal(timers.pendingCount(), 0, 'a task that does not repeat arms nothing');
  scheduler.repeat('poll', 1000);
  timers.advance(600);
  scheduler.run('poll');
  timers.advance(1000);
  assert.deepEqual(at(), [0, 600, 1600]);
  assert.equal(runs.at(-1).argument, undefined, 'a timed run has no argument');
  assert.equal(timers.pendingCount(), 1, 'one timer per task, however it was run');
});

test('while hidden nothing repeats; on return what came due runs at once, then the period starts anew', () => {
  const cases = [
    // [name, runOnReturn, hidden from, shown at, runs expected by 6000]
    ['due while hidden', false, 1500, 4200, [1000, 4200, 5200]],
    ['not yet due when shown', false, 1200, 1800, [1000, 2000, 3000, 4000, 5000, 6000]],
    ['hidden and shown at the same time of its period', false, 2500, 2500, [1000, 2000, 3000, 4000, 5000, 6000]],
    ['asked to run on return, not yet due', true, 1200, 1800, [1000, 1800, 2800, 3800, 4800, 5800]],
  ];
  for (const [name, runOnReturn, hideAt, showAt, expected] of cases) {
    const { timers, scheduler, at } = withTask();
    scheduler.repeat('poll', 1000, { runOnReturn });
    timers.advance(hideAt);
    scheduler.setHidden(true);
    assert.equal(timers.pendingCount(), 0, `${name}: no timer while hidden`);
    timers.advance(showAt - hideAt);
    scheduler.setHidden(false);
    timers.advance(6000 - showAt);
    assert.deepEqual(at(), expected, name);
  }
});

test('hidden: tasks that do not repeat still run when asked, a stopped one stays stopped on return', () => {
  const timers = fakeTimers();
  const scheduler = createScheduler(timers.source);
  const runs = [];
  scheduler.task('once', () => runs.push('once'));
  scheduler.task('stopped', () => runs.push('stopped'));
  scheduler.repeat('stopped', 1000);
  scheduler.setHidden(true);
  scheduler.run('once');
  scheduler.stop('stopped');
  timers.advance(5000);
  scheduler.setHidden(false);
  timers.advance(5000);
  assert.deepEqual(runs, ['once']);
  assert.deepEqual(scheduler.repeatingTasks(), []);
});

test('a repeat started while hidden waits for the return', () => {
  const { timers, scheduler, at } = withTask();
  scheduler.setHidden(true);
  scheduler.repeat('poll', 1000);
  timers.advance(3000);
  assert.deepEqual(at(), []);
  scheduler.setHidden(false);
  timers.advance(1000);
  assert.deepEqual(at(), [3000, 4000]);
  assert.deepEqual(scheduler.repeatingTasks(), [{ name: 'poll', everyMs: 1000 }]);
});

test('a task that throws keeps its period, and the others theirs when catching up together', () => {
  const timers = fakeTimers();
  const scheduler = createScheduler(timers.source);
  const runs = [];
  scheduler.task('failing', () => { runs.push(['failing', timers.source.now()]); throw new Error('agent absent'); });
  scheduler.task('steady', () => runs.push(['steady', timers.source.now()]));
  scheduler.repeat('failing', 1000);
  assert.deepEqual(timers.advance(2000), ['agent absent', 'agent absent']);
  scheduler.repeat('steady', 1000);
  scheduler.setHidden(true);
  timers.advance(5000);
  assert.throws(() => scheduler.setHidden(false), /agent absent/);
  assert.deepEqual(timers.advance(1000), ['agent absent']);
  assert.deepEqual(runs, [['failing', 1000], ['failing', 2000], ['failing', 7000], ['failing', 8000], ['steady', 8000]],
    'the steady task, not run at the return the failing one broke, goes on at its period');
});

test('names: one task per name, and only named tasks', () => {
  const { scheduler } = withTask('poll');
  assert.throws(() => scheduler.task('poll', () => {}), /exists/);
  for (const call of [() => scheduler.run('nothing'), () => scheduler.repeat('nothing', 1000), () => scheduler.stop('nothing')]) {
    assert.throws(call, /no task named nothing/);
  }
});
