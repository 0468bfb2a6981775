// SPDX-License-Identifier: Apache-2.0
// The message log: every message in and out, card numbers masked and key
// values hidden before anything is kept, shown newest last, filtered by name.
import { maskAccount } from './codec.js';

const SHOWN_LIMIT = 500;  // rows drawn at once; the filter still runs over every message

// A copy of the message fit to keep: no card number in clear, no key value.
export function masked(message) {
  return JSON.parse(JSON.stringify(message, (key, value) => {
    if (key === 'customerData' && typeof value === 'string') return maskAccount(value);
    if (key === 'value' && typeof value === 'string') return '(hidden)';
    return value;
  }));
}

function row(entry) {
  const details = document.createElement('details');
  const summary = document.createElement('summary');
  const cells = [entry.time, entry.direction === 'out' ? '→' : '←', entry.service, entry.type, entry.name,
    `#${entry.requestId ?? '-'}`, entry.code ?? ''];
  for (const text of cells) {
    const span = document.createElement('span');
    span.textContent = text;
    summary.append(span);
  }
  if (entry.code && entry.code !== 'success') summary.lastChild.className = 'code-bad';
  const pre = document.createElement('pre');
  pre.textContent = JSON.stringify(entry.message, null, 2);
  details.append(summary, pre);
  return details;
}

export class MessageLog {
  constructor() {
    this.entries = [];
    this.filter = '';
    this.shown = 0;     // rows drawn
    this.matching = 0;  // messages the filter lets through
  }

  // The page's elements, once they exist.
  attach(list, count) {
    this.list = list;
    this.count = count;
    this.render();
  }

  add(direction, service, message) {
    const header = message.header ?? {};
    const entry = {
      time: new Date().toISOString().slice(11, 23), direction, service, message: masked(message),
      type: header.type ?? '?', name: header.name ?? '?', requestId: header.requestId,
      code: header.completionCode ?? header.status,
    };
    this.entries.push(entry);
    if (!this.matches(entry)) return this.showCount();
    this.matching++;
    if (!this.list) return undefined;
    this.list.append(row(entry));
    if (++this.shown > SHOWN_LIMIT) {
      this.list.firstChild.remove();
      this.shown--;
    }
    this.showCount();
  }

  matches(entry) { return !this.filter || entry.name.toLowerCase().includes(this.filter); }

  setFilter(text) {
    this.filter = text.trim().toLowerCase();
    this.render();
  }

  render() {
    if (!this.list) return;
    const matching = this.entries.filter((entry) => this.matches(entry));
    const fragment = document.createDocumentFragment();
    for (const entry of matching.slice(-SHOWN_LIMIT)) fragment.append(row(entry));
    this.list.replaceChildren(fragment);
    this.shown = Math.min(matching.length, SHOWN_LIMIT);
    this.matching = matching.length;
    this.showCount();
  }

  showCount() {
    if (!this.count) return;
    this.count.textContent = `${this.matching} of ${this.entries.length} messages` +
      (this.shown < this.matching ? ` (last ${this.shown} shown)` : '');
  }

  // The matching messages, one JSON object a line, as kept (masked).
  jsonLines() {
    return this.entries.filter((entry) => this.matches(entry))
      .map((entry) => JSON.stringify({ time: entry.time, direction: entry.direction, service: entry.service, message: entry.message }))
      .join('\n');
  }

  clear() {
    this.entries = [];
    this.render();
  }
}
