'use strict';
// A stand-in for a POS web application, plus the benchmark's reload driver: on its first load
// the page reports /loaded and then holds a request to /go open; when the harness answers it
// (after measuring the idle page), the page reloads itself the configured number of times,
// counting in sessionStorage, and reports /done. Once its reloads are done (or there are none)
// it pings the server twice a second and reloads itself when a ping fails, the way a POS app
// notices an outage: the benchmark then sees how soon the program is back once the server is.

const products = [
  'Espresso', 'Cappuccino', 'Latte', 'Flat white', 'Americano', 'Mocha', 'Tea', 'Hot chocolate',
  'Croissant', 'Pain au chocolat', 'Muffin', 'Brownie', 'Bagel', 'Sandwich', 'Salad', 'Soup',
  'Orange juice', 'Water', 'Lemonade', 'Iced tea', 'Cookie', 'Scone', 'Banana bread', 'Granola',
];
const ticket = [];

function money(cents) {
  return (cents / 100).toFixed(2);
}

function render_ticket() {
  const lines = document.getElementById('lines');
  lines.replaceChildren(...ticket.map((item) => {
    const li = document.createElement('li');
    li.textContent = `${item.name} — ${money(item.cents)}`;
    return li;
  }));
  const subtotal = ticket.reduce((sum, item) => sum + item.cents, 0);
  const tax = Math.round(subtotal * 0.2);
  document.getElementById('subtotal').textContent = money(subtotal);
  document.getElementById('tax').textContent = money(tax);
  document.getElementById('total').textContent = money(subtotal + tax);
}

const grid = document.getElementById('products');
products.forEach((name, i) => {
  const cents = 180 + ((i * 37) % 420);
  const button = document.createElement('button');
  button.type = 'button';
  button.append(name);
  const price = document.createElement('span');
  price.textContent = money(cents);
  button.append(price);
  button.addEventListener('click', () => {
    ticket.push({ name, cents });
    render_ticket();
  });
  grid.append(button);
});
for (const id of ['cash', 'card', 'clear']) {
  document.getElementById(id).addEventListener('click', () => {
    ticket.length = 0;
    render_ticket();
  });
}
ticket.push({ name: 'Latte', cents: 320 }, { name: 'Croissant', cents: 240 });
render_ticket();

const PING_INTERVAL_MS = 500;

function watch_server() {
  const timer = setInterval(() => {
    fetch('/ping', { cache: 'no-store' }).catch(() => {
      clearInterval(timer);
      location.reload();
    });
  }, PING_INTERVAL_MS);
}

async function drive_reloads() {
  const total = Number(document.querySelector('meta[name="bench-reloads"]').content);
  const done = Number(sessionStorage.getItem('bench-reloads-done') || '0');
  if (done === 0) {
    await fetch('/loaded', { cache: 'no-store' });
    if (!(total > 0)) {
      watch_server();
      return;
    }
    const go = await fetch('/go', { cache: 'no-store' });
    if (!go.ok) return;
  } else if (done >= total) {
    await fetch(`/done?reloads=${done}`, { cache: 'no-store' });
    watch_server();
    return;
  }
  sessionStorage.setItem('bench-reloads-done', String(done + 1));
  location.reload();
}

window.addEventListener('load', () => {
  drive_reloads().catch(() => {});
});
