// Every timer of the page, by name. A task is named once; any module may run it now by its name, and
// its owner may repeat it. While the page is hidden nothing repeats; on return a task that came due
// meanwhile runs at once (or any that asked to run on return), then its period starts anew. Pure:
// the timer source is given.

// source: { setTimeout(callback, ms), clearTimeout(handle), now() } in milliseconds.
export function createScheduler(source) {
  const tasks = new Map(); // name → { run, everyMs, dueAt, handle, onReturn }
  let hidden = false;

  const named = (name) => {
    const task = tasks.get(name);
    if (!task) throw new Error(`no task named ${name}`);
    return task;
  };

  function disarm(task) {
    if (task.handle !== null) source.clearTimeout(task.handle);
    task.handle = null;
  }

  function arm(task) {
    disarm(task);
    if (task.everyMs === null || hidden) return;
    task.handle = source.setTimeout(() => {
      task.handle = null;
      fire(task);
    }, Math.max(0, task.dueAt - source.now()));
  }

  function fire(task, argument) {
    if (task.everyMs !== null) {
      task.dueAt = source.now() + task.everyMs;
      arm(task);
    }
    return task.run(argument);
  }

  return {
    task(name, run) {
      if (tasks.has(name)) throw new Error(`a task named ${name} exists`);
      tasks.set(name, { run, everyMs: null, dueAt: 0, handle: null, onReturn: false });
    },
    // Repeats the task every `everyMs` from now; again, it restarts the period. runOnReturn: the task
    // runs when the page is shown again even if it was not yet due.
    repeat(name, everyMs, { runOnReturn = false } = {}) {
      const task = named(name);
      Object.assign(task, { everyMs, dueAt: source.now() + everyMs, onReturn: runOnReturn });
      arm(task);
    },
    stop(name) {
      const task = named(name);
      task.everyMs = null;
      disarm(task);
    },
    repeating: (name) => named(name).everyMs !== null,
    // [{ name, everyMs }] of the tasks that repeat, for a look at what the page keeps running.
    repeatingTasks: () => [...tasks].filter(([, task]) => task.everyMs !== null)
      .map(([name, task]) => ({ name, everyMs: task.everyMs })),
    // Runs the task now with `argument` and gives what it returns; a repeating one's period starts anew.
    run: (name, argument) => fire(named(name), argument),
    // Every period is set before any task catches up, so one that throws leaves the others' intact.
    setHidden(isHidden) {
      if (isHidden === hidden) return;
      hidden = isHidden;
      const catchingUp = [];
      for (const task of tasks.values()) {
        if (task.everyMs === null) continue;
        if (hidden) {
          disarm(task);
          continue;
        }
        if (task.onReturn || source.now() >= task.dueAt) {
          task.dueAt = source.now() + task.everyMs;
          catchingUp.push(task);
        }
        arm(task);
      }
      for (const task of catchingUp) task.run();
    },
  };
}

// The page's one scheduler, on the browser's timers (looked up at each call, so a test's fake clock
// installed before the page counts).
export const scheduler = createScheduler({
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle),
  now: () => globalThis.performance.now(),
});
