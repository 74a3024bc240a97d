// The machine cards under the filters, drawn from the state's list and filters, with "Load more"
// under them while the list has a next page. `rent(machineID)` is what a card's "Rent Now" does.
import { byId, element, on } from './dom.mjs';
import { driverLine, machineFilters, reliabilityLine, shownMachines, vramLine } from './machine_list.mjs';
import { state } from './state.mjs';

// The signed-in user's own machine is marked instead: the marketplace refuses to rent it to them.
function rentAction(machine, rent) {
  if (machine.own === true) return element('span', 'gpu-own', 'Your machine');
  const rentButton = element('button', 'btn-primary', 'Rent Now');
  rentButton.type = 'button';
  on(rentButton, 'click', () => rent(machine.id));
  return rentButton;
}

function machineCard(machine, rent) {
  const card = element('div', 'gpu-card', '');
  const priceRow = element('div', 'gpu-price-row', '');
  priceRow.append(element('span', 'gpu-price', '₹' + machine.hourly_rate), element('span', 'gpu-unit', '/ hr'),
    rentAction(machine, rent));
  card.append(element('span', 'live-badge', 'LIVE NODE'), element('div', 'gpu-name', String(machine.gpu_name)));
  const vram = vramLine(machine);
  if (vram) card.append(element('div', 'gpu-vram', vram));
  const driver = driverLine(machine);
  if (driver) card.append(element('div', 'gpu-driver', driver));
  card.append(element('div', 'gpu-record', reliabilityLine(machine)), priceRow);
  return card;
}

function showMarket({ market, marketFilters }, rent) {
  const grid = byId('live-marketplace');
  byId('loadMoreMachines').hidden = !(market.machines && market.nextCursor);
  if (market.failed) {
    grid.replaceChildren(element('p', 'grid-error', 'Error connecting.'));
    return;
  }
  if (!market.machines) {
    grid.replaceChildren(element('p', 'grid-note', 'Loading live GPU network...'));
    return;
  }
  const shown = shownMachines(market.machines, machineFilters(marketFilters));
  grid.replaceChildren(...shown.map((machine) => machineCard(machine, rent)));
  if (market.machines.length === 0) grid.append(element('p', 'grid-note', 'No GPUs currently online.'));
  else if (shown.length === 0) grid.append(element('p', 'grid-note', 'No GPUs match these filters.'));
}

export function startMarketView({ rent }) {
  state.subscribe(['market', 'marketFilters'], (now) => showMarket(now, rent));
}
