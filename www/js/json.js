// JSON with 64-bit integers intact. possum's ids are 64-bit integers; a JavaScript number
// holds integers exactly only up to 2^53, so larger ones travel as BigInt inside the page.

// Parses text; an integer too large for a number becomes a BigInt with its exact digits.
export function parseJson(text) {
  return JSON.parse(text, (key, value, context) => {
    if (typeof value === 'number' && !Number.isSafeInteger(value) && context &&
        /^-?\d+$/.test(context.source)) {
      return BigInt(context.source);
    }
    return value;
  });
}

// Writes a value as compact JSON; BigInt values are written as their exact digits.
export function toJson(value) {
  return JSON.stringify(value, (key, v) => {
    if (typeof v !== 'bigint') return v;
    return typeof JSON.rawJSON === 'function' ? JSON.rawJSON(v.toString()) : Number(v);
  });
}
