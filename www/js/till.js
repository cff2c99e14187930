// The sums of a sale as the till makes them. Prices are net: a line's discount comes off its
// subtotal, its tax is charged on what remains, and every amount is rounded to the cent
// before it is added up, so the invoice's totals are the sums of its lines.

export function roundCents(x) {
  const cents = Math.round(Math.abs(x) * 100 + 1e-7);
  return (Math.sign(x) * cents) / 100 || 0;
}

// One line of a sale: product is a stock record, rates are fractions of one (0.2 for 20 %).
export function saleLine(product, qty, taxRate, discountRate) {
  const subtotal = roundCents(product.price * qty);
  const discount = roundCents(subtotal * discountRate);
  const tax = roundCents((subtotal - discount) * taxRate);
  return {
    subtotal,
    discount,
    tax,
    total: roundCents(subtotal - discount + tax),
    costPrice: roundCents(product.costprice * qty),
  };
}

export function saleTotals(lines) {
  const sum = (key) => roundCents(lines.reduce((s, line) => s + line[key], 0));
  return { subtotal: sum('subtotal'), discount: sum('discount'), tax: sum('tax'), total: sum('total'),
           costPrice: sum('costPrice') };
}

// Change for the cash given; 0 given means the sale was not paid in cash.
export function change(givenCash, total) {
  if (givenCash === 0) return { returnedCash: 0 };
  if (givenCash < total) return { error: `The cash given (${givenCash.toFixed(2)}) is less than the total (${total.toFixed(2)}).` };
  return { returnedCash: roundCents(givenCash - total) };
}
