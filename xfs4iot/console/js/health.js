// SPDX-License-Identifier: Apache-2.0
// The health panel: the pad's state over the last minutes and, per command,
// how many completed each second and how long they took, drawn as small
// charts from the service's own figures (/health.json, sampled by the
// service every few seconds). Refreshed while the page is open.
import { $ } from './ui.js';

const SVG = 'http://www.w3.org/2000/svg';
const REFRESH_MS = 2000;
const WIDTH = 300;
const HEIGHT = 48;
const STATE_COLOURS = {
  online: '#2b7a0b', offline: '#a4161a', noDevice: '#6b2c91', hardwareError: '#d35400', starting: '#8a8f98',
};

function svg(name, attributes = {}) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

// Per command, between each two samples: completions per second, the failed
// ones, and the mean time of those that completed in ms (null when none did).
export function commandSeries(samples) {
  const series = new Map();
  for (let i = 1; i < samples.length; ++i) {
    const before = samples[i - 1];
    const now = samples[i];
    const seconds = (now.t - before.t) / 1000;
    if (seconds <= 0) continue;
    for (const [name, totals] of Object.entries(now.commands)) {
      const earlier = before.commands[name] ?? { completed: 0, failed: 0, seconds: 0 };
      const completed = totals.completed - earlier.completed;
      if (!series.has(name)) series.set(name, []);
      series.get(name).push({
        t: now.t,
        rate: completed / seconds,
        failed: totals.failed - earlier.failed,
        ms: completed > 0 ? ((totals.seconds - earlier.seconds) / completed) * 1000 : null,
      });
    }
  }
  return series;
}

// A line over the window [from, to]; its highest value is written beside it.
function sparkline(points, from, to, value, unit, label) {
  const chart = svg('svg', { viewBox: `0 0 ${WIDTH} ${HEIGHT}`, width: WIDTH, height: HEIGHT, role: 'img' });
  chart.setAttribute('aria-label', label);
  chart.append(svg('rect', { x: 0, y: 0, width: WIDTH, height: HEIGHT, fill: '#f6f7f9', stroke: '#c8ccd2' }));
  const known = points.filter((p) => p[value] !== null);
  const top = Math.max(...known.map((p) => p[value]), 0);
  const x = (t) => ((t - from) / Math.max(1, to - from)) * WIDTH;
  const y = (v) => HEIGHT - 4 - (top > 0 ? (v / top) * (HEIGHT - 16) : 0);
  if (known.length) {
    chart.append(svg('polyline', {
      points: known.map((p) => `${x(p.t).toFixed(1)},${y(p[value]).toFixed(1)}`).join(' '),
      fill: 'none', stroke: '#1d4e89', 'stroke-width': 1.5,
    }));
    // A dot at each sample, so a lone one shows too.
    for (const p of known) chart.append(svg('circle', { cx: x(p.t).toFixed(1), cy: y(p[value]).toFixed(1), r: 1.8, fill: '#1d4e89' }));
  }
  const peak = svg('text', { x: 4, y: 11, 'font-size': 10, fill: '#333' });
  peak.textContent = `max ${top >= 100 ? top.toFixed(0) : top.toPrecision(2)} ${unit}`;
  chart.append(peak);
  return chart;
}

// The pad's state as coloured stretches over the window, the newest at the right.
function stateBand(states, from, to) {
  const band = svg('svg', { viewBox: `0 0 ${WIDTH * 2} 24`, width: WIDTH * 2, height: 24, role: 'img' });
  band.setAttribute('aria-label', 'the pad\'s state over the last minutes');
  const x = (t) => ((Math.max(t, from) - from) / Math.max(1, to - from)) * WIDTH * 2;
  states.forEach((change, index) => {
    const end = index + 1 < states.length ? states[index + 1].t : to;
    if (end < from) return;
    const stretch = svg('rect', {
      x: x(change.t), y: 0, width: Math.max(1, x(end) - x(change.t)), height: 24,
      fill: STATE_COLOURS[change.state] ?? '#8a8f98',
    });
    stretch.dataset.state = change.state;
    const title = svg('title');
    title.textContent = `${change.state} from ${new Date(change.t).toLocaleTimeString()}`;
    stretch.append(title);
    band.append(stretch);
  });
  return band;
}

function commandCard(name, points, from, to) {
  const card = document.createElement('div');
  card.className = 'health-command';
  card.dataset.command = name;
  const title = document.createElement('h3');
  title.textContent = name;
  const last = points[points.length - 1];
  const failed = points.reduce((sum, p) => sum + p.failed, 0);
  const summary = document.createElement('p');
  summary.textContent = `${last.rate.toFixed(2)}/s now · ${failed} not success in the window`;
  summary.classList.toggle('code-bad', failed > 0);
  card.append(title, summary,
    sparkline(points, from, to, 'rate', '/s', `${name}: completions per second`),
    sparkline(points, from, to, 'ms', 'ms', `${name}: mean time to completion`));
  return card;
}

function draw(view) {
  const samples = view.samples ?? [];
  const to = view.now;
  const from = samples.length ? samples[0].t : to;
  $('#health-device').textContent = `The pad is ${view.device}`;
  $('#health-device').dataset.state = view.device;
  $('#health-states').replaceChildren(stateBand(view.states ?? [], from, to));
  const series = commandSeries(samples);
  const busy = [...series.entries()].filter(([, points]) => points.some((p) => p.rate > 0))
    .sort(([a], [b]) => a.localeCompare(b));
  const cards = busy.map(([name, points]) => commandCard(name, points, from, to));
  $('#health-commands').replaceChildren(...cards);
  $('#health-empty').hidden = cards.length > 0;
  const minutes = Math.max(1, Math.round((to - from) / 60000));
  $('#health-window').textContent = `the last ${minutes} min, a sample every ${view.interval} s`;
}

export function healthPanel() {
  const output = $('#health-result');
  const refresh = async () => {
    try {
      const answer = await fetch('/health.json', { cache: 'no-store' });
      if (!answer.ok) throw new Error(`the service answered ${answer.status}`);
      const view = await answer.json();
      if (view.samples === undefined) throw new Error('the service keeps no figures (--no-figures)');
      draw(view);
      output.textContent = '';
      output.classList.remove('error');
    } catch (problem) {
      output.textContent = `No health figures: ${problem.message}`;
      output.classList.add('error');
    }
  };
  refresh();
  setInterval(refresh, REFRESH_MS);
}
