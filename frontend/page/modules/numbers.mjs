// How the page reads numbers: typed into its fields, or given by the backend.

// A number as it is; a text only when all of it is one decimal numeral. Anything else is NaN.
export function decimalValue(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : NaN;
  if (typeof value !== 'string' || !/^\s*[+-]?(\d+\.?\d*|\.\d+)\s*$/.test(value)) return NaN;
  return Number(value);
}

// A balance reply's member: a number as it is, a text by its leading decimal numeral; NaN for
// anything else (no finite balance).
export function balanceValue(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return parseFloat(value);
  return NaN;
}

// The marketplace's own, when it names one (its client configuration).
export const MINIMUM_TOP_UP = 50;

// The whole rupees a top-up answer asks for: the whole number at its start (decimal, or hexadecimal
// after 0x); null when there is none or it is below the minimum.
export function topUpAmount(answer, minimum = MINIMUM_TOP_UP) {
  const amount = parseInt(answer);
  return amount && amount >= minimum ? amount : null;
}
