// SPDX-License-Identifier: Apache-2.0
// Cards: a chip slot or the SAM powered on (ATR shown) and off, and APDUs sent to it.
import { base64ToHex, hexToBase64 } from './codec.js';
import { $, busy, showProblem, showResult } from './ui.js';

export function cardsPanel(view) {
  const select = $('#card-service');
  const reader = () => view.services.get(select.value);
  const buttons = () => [$('#card-on'), $('#card-off'), $('#card-send')];
  const output = $('#card-result');

  view.onDiscovered.push(() => {
    const names = [...view.services.keys()].filter((name) => name !== 'qxepp');
    const known = new Set([...select.options].map((option) => option.value));
    for (const name of names.filter((n) => !known.has(n))) select.append(new Option(name, name));
  });

  const power = (how) => busy(buttons(), async () => {
    const result = await reader().send('CardReader.ChipPower', { chipPower: how });
    $('#card-atr').textContent = result.ok && how === 'cold' ? base64ToHex(result.payload.chipData) : '';
    showResult(output, result, how === 'cold' ? 'powered on' : 'powered off');
  });
  $('#card-on').addEventListener('click', () => power('cold'));
  $('#card-off').addEventListener('click', () => power('off'));

  $('#card-form').addEventListener('submit', (event) => {
    event.preventDefault();
    let chipData;
    try {
      chipData = hexToBase64($('#card-apdu').value);
    } catch (error) {
      return showProblem(output, error.message);
    }
    return busy(buttons(), async () => {
      const result = await reader().send('CardReader.ChipIO', { chipProtocol: 'chipProtocolNotRequired', chipData });
      const answer = result.ok ? base64ToHex(result.payload.chipData) : '';
      $('#card-response').textContent = answer.slice(0, -4);
      $('#card-sw').textContent = answer.slice(-4);
      showResult(output, result, 'exchanged');
    });
  });
}
