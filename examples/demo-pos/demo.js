'use strict';
// A stand-in POS web app that tries what a till needs from its shell: printing a receipt, a
// second window for the customer, a file download and the camera. Sales are kept in local
// storage, which also shows whether the shell keeps web data across restarts.

const PRODUCTS = [
  ['4006381333931', 'Espresso', 220], ['4006381333948', 'Cappuccino', 320],
  ['4006381333955', 'Latte', 340], ['4006381333962', 'Tea', 180],
  ['4006381333979', 'Croissant', 240], ['4006381333986', 'Muffin', 260],
  ['4006381333993', 'Sandwich', 520], ['4006381334006', 'Orange juice', 290],
];
const SALES_KEY = 'demo-pos-sales';
const ticket = [];
const channel = new BroadcastChannel('demo-pos-ticket');
const $ = (id) => document.getElementById(id);

const money = (cents) => (cents / 100).toFixed(2);
const sales = () => JSON.parse(localStorage.getItem(SALES_KEY) || '[]');

function status(text) {
  $('status').textContent = text;
}

function render() {
  $('lines').replaceChildren(
    ...ticket.map((item) => {
      const li = document.createElement('li');
      li.append(item.name, Object.assign(document.createElement('span'), {
        textContent: money(item.cents),
      }));
      return li;
    }),
  );
  const total = ticket.reduce((sum, item) => sum + item.cents, 0);
  $('total').textContent = money(total);
  $('count').textContent = String(sales().length);
  channel.postMessage({
    lines: ticket.map((item) => ({ name: item.name, price: money(item.cents) })),
    total: money(total),
  });
}

function add(code) {
  const product = PRODUCTS.find(([c]) => c === code);
  if (!product) {
    $('scan-status').textContent = `Unknown barcode ${code}.`;
    return;
  }
  ticket.push({ code, name: product[1], cents: product[2] });
  $('scan-status').textContent = '';
  render();
}

for (const [code, name, cents] of PRODUCTS) {
  const button = document.createElement('button');
  button.type = 'button';
  button.append(name, Object.assign(document.createElement('span'), { textContent: money(cents) }));
  button.addEventListener('click', () => add(code));
  $('products').append(button);
}

$('clear').addEventListener('click', () => {
  ticket.length = 0;
  render();
});

$('pay').addEventListener('click', () => {
  if (!ticket.length) return status('The ticket is empty.');
  const all = sales();
  all.push({ at: new Date().toISOString(), lines: ticket.map((i) => [i.name, i.cents]) });
  localStorage.setItem(SALES_KEY, JSON.stringify(all));
  printReceipt(all[all.length - 1]);
  ticket.length = 0;
  render();
});

// Printing: the print stylesheet shows only the receipt, on an 80 mm page.
function printReceipt(sale) {
  const receipt = $('receipt');
  const lines = sale ? sale.lines : ticket.map((i) => [i.name, i.cents]);
  if (!lines.length) return status('Nothing to print: add something to the ticket.');
  const row = (left, right, cls = 'row') => {
    const div = Object.assign(document.createElement('div'), { className: cls });
    div.append(
      Object.assign(document.createElement('span'), { textContent: left }),
      Object.assign(document.createElement('span'), { textContent: right }),
    );
    return div;
  };
  receipt.replaceChildren(
    Object.assign(document.createElement('h1'), { textContent: 'Demo POS' }),
    row(new Date().toLocaleString(), sale ? `#${sales().length}` : 'copy'),
    ...lines.map(([name, cents]) => row(name, money(cents))),
    row('TOTAL', money(lines.reduce((s, [, c]) => s + c, 0)), 'row total'),
    Object.assign(document.createElement('p'), { textContent: 'Thank you!' }),
  );
  window.print();
}
$('print').addEventListener('click', () => printReceipt(null));
window.addEventListener('afterprint', () => status('Receipt sent to the printer.'));

// A second window for the customer; the name makes a second click reuse it.
$('display').addEventListener('click', () => {
  const win = window.open('customer-display.html', 'customer-display', 'popup,width=800,height=480');
  if (!win || win.closed) {
    status('The customer display could not be opened (pop-ups are blocked here).');
    return;
  }
  // It asks for the ticket when it starts; answer with the current one.
  setTimeout(render, 500);
});
channel.onmessage = ({ data }) => {
  if (data && data.hello) render();
};

// A file the back office can open in a spreadsheet.
$('export').addEventListener('click', () => {
  const quote = (v) => `"${String(v).replaceAll('"', '""')}"`;
  const rows = [['time', 'item', 'price']];
  for (const sale of sales()) {
    for (const [name, cents] of sale.lines) rows.push([sale.at, name, money(cents)]);
  }
  if (rows.length === 1) return status('No sales yet: take a payment first.');
  const blob = new Blob([rows.map((r) => r.map(quote).join(',')).join('\r\n') + '\r\n'], {
    type: 'text/csv',
  });
  const link = Object.assign(document.createElement('a'), {
    href: URL.createObjectURL(blob),
    download: `sales-${new Date().toISOString().slice(0, 10)}.csv`,
  });
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  status(`Exported ${rows.length - 1} line(s) to ${link.download}.`);
});

// Scanning: a hand scanner types the code and Enter into the field; a camera needs the
// shell to grant it, and decoding needs the engine's BarcodeDetector where there is one.
$('code-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const code = $('code').value.trim();
  if (code) add(code);
  $('code').value = '';
});

let stream = null;
$('scan').addEventListener('click', async () => {
  const video = $('camera');
  const say = (text) => {
    $('scan-status').textContent = text;
  };
  if (stream) {
    stream.getTracks().forEach((t) => t.stop());
    stream = null;
    video.classList.add('hidden');
    $('scan').textContent = 'Scan with the camera';
    return say('');
  }
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    return say('No camera access here (a camera needs https or localhost).');
  }
  try {
    stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' } });
  } catch (err) {
    const reasons = {
      NotAllowedError: 'Camera access was denied. Allow the camera for this page, or type the code.',
      NotFoundError: 'No camera is connected. Type the code or use a hand scanner.',
      NotReadableError: 'The camera is in use by another program.',
    };
    return say(reasons[err.name] || `The camera could not start: ${err.message || err.name}`);
  }
  video.srcObject = stream;
  video.classList.remove('hidden');
  await video.play().catch(() => {});
  $('scan').textContent = 'Stop the camera';
  if (!('BarcodeDetector' in window)) {
    return say('Camera on. This engine cannot decode barcodes itself: type the code below.');
  }
  say('Hold a barcode up to the camera…');
  const detector = new window.BarcodeDetector();
  const look = async () => {
    if (!stream) return;
    const [found] = await detector.detect(video).catch(() => []);
    if (found) add(found.rawValue);
    setTimeout(look, found ? 1500 : 250);
  };
  look();
});

render();
