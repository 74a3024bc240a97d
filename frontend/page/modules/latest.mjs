// Only the newest of overlapping loads may draw: `begin()` gives each load a check that stays true
// until a later load begins (or `cancel()` runs). Pure.
export function latestOnly() {
  let newest = 0;
  return {
    begin() {
      const mine = ++newest;
      return () => mine === newest;
    },
    cancel() { newest++; },
  };
}
