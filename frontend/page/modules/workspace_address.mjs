// Only web addresses are opened: any other scheme would run in the page's own origin, next to the
// bridge. Pure.
export function isWorkspaceAddress(address) {
  if (typeof address !== 'string' || address === '') return false;
  try {
    const protocol = new URL(address).protocol;
    return protocol === 'http:' || protocol === 'https:';
  } catch (error) {
    return false;
  }
}
