// The shop page of the Pelmora Counter: one product, shown from the record below. Framed by the
// collector's Buy tab, the buy and cart buttons ask the framing page to open the listing (it opens
// the user's own browser); opened on its own, the page opens the listing itself.
(function () {
  'use strict';

  var PURCHASE_URL = 'https://item.pelmart.example/item.htm?id=612345678901';

  var IMG = '//img.pelmart.example/pelmora/counter/';
  var PRODUCT = {
    storeName: 'Pelmora 计圈器官方店',
    rating: '4.9',
    shipSpeed: '48小时内发货',
    promo: '新品上市 · 限时包邮',
    title: 'Pelmora Counter 仓鼠跑轮蓝牙计圈器 自动记录圈数 低功耗长续航',
    sales: '已售 1200+',
    price: '89.00',
    shipFrom: '浙江',
    shipTo: '',
    shipping: '快递 免运费',
    sku: '白色 · 标准款',
    services: [
      { icon: 'ship', label: '极速发货' },
      { icon: 'return-shield', label: '退货包运费' },
      { icon: 'return-7d', label: '7天无理由退货' },
      { icon: 'refund-fast', label: '极速退款' },
    ],
    mainImages: [IMG + 'main-1.jpg', IMG + 'main-2.jpg', IMG + 'main-3.jpg', IMG + 'main-4.jpg'],
    detailImages: [],
  };
  for (var d = 1; d <= 17; d++) PRODUCT.detailImages.push(IMG + 'detail-' + (d < 10 ? '0' : '') + d + '.jpg');

  var SVG_NS = 'http://www.w3.org/2000/svg';
  var ICON_PATHS = {
    ship: ['M1.5 4h8v7h-8z', 'M9.5 6.5h3l2 2.5v2h-5z', 'M4 13a1.2 1.2 0 1 0 0-.01M12 13a1.2 1.2 0 1 0 0-.01'],
    'return-shield': ['M8 1.5l5.5 2v4c0 3.5-2.5 6-5.5 7-3-1-5.5-3.5-5.5-7v-4z', 'M5.5 8l2 2 3-3.5'],
    'return-7d': ['M2.5 8a5.5 5.5 0 1 0 1.6-3.9', 'M2.5 2.5v2.5H5', 'M6.5 6h3l-1.8 4.5'],
    'refund-fast': ['M8 1.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13z', 'M5.5 5l2.5 3 2.5-3M5.5 8.5h5M5.5 10.5h5M8 8v4'],
  };

  /** "//host/x" gets "https:" in front; any other address stays as it is. */
  function absUrl(url) {
    return typeof url === 'string' && url.indexOf('//') === 0 ? 'https:' + url : url;
  }

  /** The 16 × 16 line icon of a service; an unknown name gets the ship icon. */
  function serviceIconSvg(name) {
    var paths = Object.prototype.hasOwnProperty.call(ICON_PATHS, name) ? ICON_PATHS[name] : ICON_PATHS.ship;
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('width', '16');
    svg.setAttribute('height', '16');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.3');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', 'shop-service-icon');
    for (var i = 0; i < paths.length; i++) {
      var path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', paths[i]);
      svg.appendChild(path);
    }
    return svg;
  }

  function openPurchase(url) {
    if (window.parent && window.parent !== window) {
      window.parent.postMessage({ type: 'shop-open-purchase', url: url }, '*');
    } else {
      window.open(url, '_blank', 'noopener,noreferrer');
    }
  }

  function tuneCdnImage(img) {
    img.referrerPolicy = 'no-referrer';
    img.decoding = 'async';
  }

  function byId(id) {
    return document.getElementById(id);
  }

  function setText(id, text) {
    var el = byId(id);
    if (el) el.textContent = text == null ? '' : String(text);
  }

  function renderProduct(p) {
    setText('shop-store-name', p.storeName);
    setText('shop-rating', p.rating);
    setText('shop-ship-speed', p.shipSpeed);
    setText('shop-promo', p.promo);
    setText('shop-title', p.title);
    setText('shop-sales-text', p.sales);
    setText('shop-price', p.price);
    setText('shop-ship-from', p.shipFrom + ' ' + p.shipTo);
    setText('shop-shipping', p.shipping);
    setText('shop-sku', p.sku);

    var services = byId('shop-services');
    if (services) {
      services.textContent = '';
      (p.services || []).forEach(function (entry) {
        var plain = typeof entry === 'string';
        var li = document.createElement('li');
        li.className = 'shop-service-item';
        li.appendChild(serviceIconSvg(plain ? 'ship' : entry.icon));
        var label = document.createElement('span');
        label.textContent = plain ? entry : entry.label;
        li.appendChild(label);
        services.appendChild(li);
      });
    }

    var thumbs = byId('shop-thumbs');
    var main = byId('shop-main-image');
    if (thumbs && main) {
      thumbs.textContent = '';
      var images = p.mainImages || [];
      images.forEach(function (src, index) {
        var button = document.createElement('button');
        button.type = 'button';
        button.className = 'shop-thumb' + (index === 0 ? ' is-active' : '');
        button.setAttribute('role', 'tab');
        button.setAttribute('aria-selected', index === 0 ? 'true' : 'false');
        button.setAttribute('aria-label', '主图 ' + (index + 1));
        var img = document.createElement('img');
        img.src = absUrl(src);
        img.alt = '';
        tuneCdnImage(img);
        button.appendChild(img);
        button.addEventListener('click', function () {
          main.src = absUrl(src);
          var all = thumbs.querySelectorAll('.shop-thumb');
          for (var i = 0; i < all.length; i++) {
            all[i].classList.toggle('is-active', all[i] === button);
            all[i].setAttribute('aria-selected', all[i] === button ? 'true' : 'false');
          }
        });
        thumbs.appendChild(button);
      });
      if (images.length > 0) main.src = absUrl(images[0]);
      main.alt = p.title;
      tuneCdnImage(main);
    }

    var details = byId('shop-detail-images');
    if (details) {
      details.textContent = '';
      (p.detailImages || []).forEach(function (src) {
        var img = document.createElement('img');
        img.className = 'shop-detail-image';
        img.src = absUrl(src);
        img.alt = p.title;
        img.loading = 'lazy';
        tuneCdnImage(img);
        details.appendChild(img);
      });
    }
  }

  function wireActions() {
    var buy = byId('btn-buy');
    var cart = byId('btn-cart');
    if (buy) buy.addEventListener('click', function () { openPurchase(PURCHASE_URL); });
    if (cart) cart.addEventListener('click', function () { openPurchase(PURCHASE_URL); });
  }

  function start() {
    renderProduct(PRODUCT);
    wireActions();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
