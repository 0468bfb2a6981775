// SPDX-License-Identifier: Apache-2.0
// Hex as people type it, base64 as the service carries binary data.

export function hexToBase64(hex) {
  const clean = hex.replace(/\s+/g, '');
  if (!/^([0-9a-fA-F]{2})*$/.test(clean)) throw new Error('not an even number of hex digits');
  let binary = '';
  for (let i = 0; i < clean.length; i += 2) binary += String.fromCharCode(parseInt(clean.slice(i, i + 2), 16));
  return btoa(binary);
}

export function base64ToHex(text) {
  if (!text) return '';
  return Array.from(atob(text), (c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('').toUpperCase();
}

// A card number with only its first 6 and last 4 digits kept.
export function maskAccount(account) {
  const text = String(account);
  if (text.length <= 10) return '*'.repeat(Math.max(text.length - 4, 0)) + text.slice(-4);
  return text.slice(0, 6) + '*'.repeat(text.length - 10) + text.slice(-4);
}
