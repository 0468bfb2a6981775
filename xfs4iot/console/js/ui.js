// SPDX-License-Identifier: Apache-2.0
// Small helpers the panels share.

export const $ = (selector, root = document) => root.querySelector(selector);

// Shows a command's outcome where it was asked: success, or the code, error code and the service's description.
export function showResult(output, result, success = 'done') {
  output.classList.toggle('error', !result.ok);
  output.classList.toggle('ok', result.ok);
  if (result.ok) {
    output.textContent = success;
  } else {
    const parts = [result.code, result.error, result.description].filter(Boolean);
    output.textContent = parts.join(' · ');
  }
}

export function showProblem(output, text) {
  output.classList.add('error');
  output.classList.remove('ok');
  output.textContent = text;
}

// Runs a command from a button or form, with the button disabled until it ends.
export async function busy(buttons, work) {
  for (const button of buttons) button.disabled = true;
  try {
    return await work();
  } finally {
    for (const button of buttons) button.disabled = false;
  }
}

// A JSON value as nested lists that open and close; `open` opens the first level.
export function tree(value, open = false) {
  const list = document.createElement('ul');
  list.className = 'tree';
  for (const [key, item] of Object.entries(value ?? {})) {
    const entry = document.createElement('li');
    if (item !== null && typeof item === 'object') {
      const details = document.createElement('details');
      details.open = open;
      const summary = document.createElement('summary');
      summary.textContent = typeof item.name === 'string' ? `${key}: ${item.name}` : key;  // list items by name
      details.append(summary, tree(item));
      entry.append(details);
    } else {
      entry.textContent = `${key}: ${JSON.stringify(item)}`;
    }
    list.append(entry);
  }
  return list;
}

// Tabs that the arrow keys move between, as well as the mouse.
export function tabs(nav) {
  const buttons = [...nav.querySelectorAll('[role="tab"]')];
  const select = (chosen) => {
    for (const button of buttons) {
      const on = button === chosen;
      button.setAttribute('aria-selected', String(on));
      button.tabIndex = on ? 0 : -1;
      document.getElementById(button.getAttribute('aria-controls')).hidden = !on;
    }
    chosen.focus();
  };
  buttons.forEach((button, index) => {
    button.tabIndex = button.getAttribute('aria-selected') === 'true' ? 0 : -1;
    button.addEventListener('click', () => select(button));
    button.addEventListener('keydown', (event) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
      if (step) select(buttons[(index + step + buttons.length) % buttons.length]);
    });
  });
}
