// The page's start, in this order. Without the identity SDK startAccount throws and nothing after
// it runs: then only the window buttons, the links and the sign-in dialog work.
import { bindAccountDialog, startAccount } from './account.mjs';
import { startBackground } from './background.mjs';
import { bindWindowControls } from './bridge.mjs';
import { bindHistory, hideHistory, loadHistory } from './history.mjs';
import { bindHostOptions } from './host_options.mjs';
import { bindHostingPanel, resumeHostingPanel } from './hosting.mjs';
import { startMarketplace } from './marketplace.mjs';
import { bindRentalPanel, checkActiveRentals, showRentalRunway, startRental, stopWorkspaceWait } from './rental.mjs';
import { bindWallet, fetchLiveBalance, onBalance } from './wallet.mjs';

bindWindowControls();
bindAccountDialog();
startAccount({
  signedIn: async () => {
    fetchLiveBalance();
    checkActiveRentals();
    await resumeHostingPanel();
  },
  signedOut: () => {
    stopWorkspaceWait();
    hideHistory();
  },
});
bindWallet();
onBalance(showRentalRunway);
onBalance(loadHistory);
bindHistory();
bindHostingPanel();
bindHostOptions();
bindRentalPanel();
startMarketplace({ rent: startRental });
startBackground();
