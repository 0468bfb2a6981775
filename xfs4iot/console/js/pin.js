// SPDX-License-Identifier: Apache-2.0
// PIN: an entry on the pad's keys with a dot per digit, Cancel, and the PIN block.
import { base64ToHex } from './codec.js';
import { $, busy, showResult } from './ui.js';

const DIGITS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'];

function activeKeys(form) {
  const keys = {};
  if (form.elements.digits.checked) for (const digit of DIGITS) keys[digit] = {};
  if (form.elements.enter.checked) keys.enter = { terminate: true };
  if (form.elements.clear.checked) keys.clear = {};
  if (form.elements.cancel.checked) keys.cancel = { terminate: true };
  return keys;
}

function addDot(dots) {
  const dot = document.createElement('span');
  dot.className = 'dot';
  dot.textContent = '●';
  dots.append(dot);
}

// A PIN entry's key events never name the digit: each one without a name is a digit pressed.
function onKey(message, dots) {
  const { digit, completion } = message.payload ?? {};
  if (completion === 'clear') dots.replaceChildren();
  else if (digit === null || digit === undefined || DIGITS.includes(digit)) addDot(dots);
}

export function pinPanel(view) {
  const pad = () => view.services.get('qxepp');
  const form = $('#pin-form');
  const start = $('#pin-start');
  const cancel = $('#pin-cancel');
  const output = $('#pin-result');
  const dots = $('#pin-dots');
  let running = null;

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (running) return;
    const payload = {
      minLen: Number(form.elements.minLen.value), maxLen: Number(form.elements.maxLen.value),
      autoEnd: form.elements.autoEnd.checked, activeKeys: activeKeys(form),
    };
    dots.replaceChildren();
    start.disabled = true;
    $('#pinblock-get').disabled = true;
    output.classList.remove('error', 'ok');
    output.textContent = 'Waiting for the keys on the pad…';
    running = pad().start('Keyboard.PinEntry', payload, (message) => {
      if (message.header.name === 'Keyboard.KeyEvent') onKey(message, dots);
    });
    cancel.disabled = false;
    const result = await running.done;
    running = null;
    cancel.disabled = true;
    start.disabled = false;
    $('#pinblock-get').disabled = false;
    showResult(output, result, `entry ended (${result.payload.completion}, ${result.payload.digits} digits)`);
  });

  cancel.addEventListener('click', async () => {
    if (!running) return;
    const result = await pad().send('Common.Cancel', { requestIds: [running.requestId] });
    if (!result.ok) showResult(output, result);
  });

  const blockForm = $('#pinblock-form');
  blockForm.addEventListener('submit', (event) => {
    event.preventDefault();
    const fields = new FormData(blockForm);
    const payload = { customerData: fields.get('customerData'), format: fields.get('format'), key: fields.get('key') };
    return busy([$('#pinblock-get')], async () => {
      const result = await pad().send('PinPad.GetPinBlock', payload);
      $('#pinblock-hex').textContent = result.ok ? base64ToHex(result.payload.pinBlock) : '';
      showResult($('#pinblock-result'), result, 'PIN block made');
    });
  });
}
