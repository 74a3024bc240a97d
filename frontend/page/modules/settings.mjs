// The settings the host defines before any page script runs (window.KESTROVA_SETTINGS, deep-frozen):
// backend URL, identity configuration, payment key, checkout script address, emulator address.
export const settings = window.KESTROVA_SETTINGS;
