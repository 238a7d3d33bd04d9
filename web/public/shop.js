// Placeholder until the Buy tab's shop page lands.
document.getElementById('shop')?.setAttribute('data-ready', '1');
