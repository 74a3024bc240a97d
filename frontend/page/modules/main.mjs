// The page's start, in this order. Without the identity SDK startAccount throws and nothing after
// it runs: then only the window buttons, the links and the sign-in dialog work. Views subscribe
// before the features that fill the state; the sign-in refreshers run in the order their features
// start (balance, active rental, then the host panel's resume). Without a marketplace only the
// start-up screen runs.
import { bindAccountDialog, startAccount } from './account.mjs';
import { startBackground } from './background.mjs';
import { bindWindowControls } from './bridge.mjs';
import { on } from './dom.mjs';
import { startEarningsView } from './earnings_view.mjs';
import { startHeaderView } from './header_view.mjs';
import { startHistory } from './history.mjs';
import { startHistoryView } from './history_view.mjs';
import { startHostActivity } from './host_activity.mjs';
import { startHostOptions } from './host_options.mjs';
import { startHostingPanel } from './hosting.mjs';
import { startHostingView } from './hosting_view.mjs';
import { startLinkedServers, unlinkServer } from './linked_servers.mjs';
import { startLinkedServersView } from './linked_servers_view.mjs';
import { startMarketView } from './market_view.mjs';
import { startMarketplace } from './marketplace.mjs';
import { startPayouts } from './payouts.mjs';
import { startRentalView } from './rental_view.mjs';
import { startRentals, startRental } from './rental.mjs';
import { startStartupNotice, startStartupScreen, startupScreen } from './startup_view.mjs';
import { scheduler } from './scheduler.mjs';
import { startSettingsView } from './settings_view.mjs';
import { state } from './state.mjs';
import { startWallet } from './wallet.mjs';

// The one watch on the document's visibility: the scheduler pauses, the background stands still.
function followVisibility() {
  const hidden = document.visibilityState === 'hidden';
  scheduler.setHidden(hidden);
  state.set({ pageHidden: hidden });
}

bindWindowControls();
if (startupScreen().ask) {
  startStartupScreen();
  startBackground();
} else {
  startStartupNotice();
  startSettingsView();
  bindAccountDialog();
  // The SDK reports the first sign-in state later, once every module below is listening.
  startAccount();
  startHeaderView();
  startHistoryView();
  startEarningsView();
  startHostingView();
  startRentalView();
  startLinkedServersView({ unlink: unlinkServer });
  startMarketView({ rent: startRental });
  startWallet();
  startRentals();
  startHostActivity();
  startHostOptions();
  startHostingPanel();
  startHistory();
  startPayouts();
  startLinkedServers();
  followVisibility();
  on(document, 'visibilitychange', followVisibility);
  startMarketplace();
  startBackground();
}
