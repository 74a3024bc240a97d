#include "server/payment_signature.hpp"
#include "server/random_id.hpp"
#include "server/request_bodies.hpp"
#include "server/routes.hpp"

namespace kestrova::server {

namespace {

// Stands in for the provider's checkout: same constructor and options, a pay/cancel overlay,
// and a completion call carrying a payment this backend signs. Values go in as text, never markup.
constexpr const char* script = R"JS((function () {
  "use strict";
  var backend = new URL(document.currentScript.src).origin;

  function button(id, label, fill) {
    var b = document.createElement("button");
    b.id = id;
    b.type = "button";
    b.textContent = label;
    b.style.cssText = "margin:16px 6px 0;padding:10px 20px;border:none;border-radius:8px;font-weight:700;" +
      "cursor:pointer;color:#050810;background:" + fill;
    return b;
  }

  function Razorpay(options) {
    if (!(this instanceof Razorpay)) return new Razorpay(options);
    this.options = options || {};
  }

  Razorpay.prototype.open = function () {
    var options = this.options;
    var old = document.getElementById("devCheckout");
    if (old) old.remove();

    var overlay = document.createElement("div");
    overlay.id = "devCheckout";
    overlay.setAttribute("role", "dialog");
    overlay.style.cssText = "position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;" +
      "justify-content:center;background:rgba(5,8,16,0.75);font-family:sans-serif";
    var box = document.createElement("div");
    box.style.cssText = "background:#0d1320;color:#e6edf7;border:1px solid #24324a;border-radius:14px;" +
      "padding:24px;min-width:280px;text-align:center";
    var title = document.createElement("div");
    title.textContent = "Test checkout" + (options.name ? " \u00b7 " + options.name : "");
    var amount = document.createElement("div");
    amount.id = "devCheckoutAmount";
    amount.style.cssText = "font-size:28px;font-weight:800;margin-top:12px";
    amount.textContent = "\u20b9" + Number(options.amount) / 100;
    var status = document.createElement("div");
    status.id = "devCheckoutStatus";
    status.style.cssText = "margin-top:8px;min-height:1em;color:#f87171";
    var pay = button("devCheckoutPay", "Pay", "#00d4ff");
    var cancel = button("devCheckoutCancel", "Cancel", "#8b98ad");

    pay.onclick = function () {
      pay.disabled = true;
      status.textContent = "";
      fetch(backend + "/dev/checkout/pay", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ order_id: options.order_id })
      }).then(function (response) {
        return response.json().then(function (reply) {
          if (!response.ok) throw new Error((reply && reply.error) || "Payment failed");
          return reply;
        });
      }).then(function (payment) {
        overlay.remove();
        if (typeof options.handler === "function") options.handler(payment);
      }).catch(function (error) {
        status.textContent = String((error && error.message) || error);
        pay.disabled = false;
      });
    };
    cancel.onclick = function () {
      overlay.remove();
      if (options.modal && typeof options.modal.ondismiss === "function") options.modal.ondismiss();
    };

    box.append(title, amount, status, pay, cancel);
    overlay.appendChild(box);
    document.body.appendChild(overlay);
  };

  window.Razorpay = Razorpay;
})();
)JS";

} // namespace

Reply checkoutScript(const RouteCall&)
{
    return Reply{http::status::ok, script, "application/javascript; charset=utf-8"};
}

Reply checkoutPay(const RouteCall& call)
{
    auto body = readBody<CheckoutPayBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    auto order = call.context.rules.order(body->orderID);
    if (!order.ok())
        return failureReply(order.error());

    const std::string paymentID = randomID("pay_", 14);
    return jsonReply({{"razorpay_payment_id", paymentID}, {"razorpay_order_id", body->orderID},
        {"razorpay_signature", paymentSignature(call.context.paymentKeySecret, body->orderID, paymentID)}});
}

} // namespace kestrova::server
