// The webmail page's scripts: the message list's rows lit under the mouse
// and when ticked, and the completion of addresses from the user's address
// book in the compose fields of class "wickEnabled".

// The row division of row number n, or null.
function fnRow(n) {
    return document.getElementById("row" + n);
}

// Lights row n under the mouse.
function ron(n) {
    var row = fnRow(n);
    if (row)
        row.classList.add("elrover");
}

// Puts out row n's light as the mouse leaves it.
function rof(n) {
    var row = fnRow(n);
    if (row)
        row.classList.remove("elrover");
}

// Marks row n as chosen while its check box is ticked.
function sr(n) {
    var row = fnRow(n);
    var box = row ? row.querySelector("input.elcb") : null;
    if (box)
        row.classList.toggle("elrsel", box.checked);
}

// The addresses of the address book: the quoted values of the
// "data-addresses" attribute of the page's division of class "addressbook"
// ("a@x","b@y", a doubled quote standing for one).
function fnAddresses() {
    var holder = document.querySelector("div.addressbook[data-addresses]");
    var text = holder ? holder.getAttribute("data-addresses") : "";
    var found = [];
    var value = null;
    for (var i = 0; i < text.length; ++i) {
        var c = text.charAt(i);
        if (value === null) {
            if (c === '"')
                value = "";
        } else if (c !== '"') {
            value += c;
        } else if (text.charAt(i + 1) === '"') {
            value += '"';
            ++i;
        } else {
            found.push(value);
            value = null;
        }
    }
    return found;
}

// The completion of the field being typed in: the field, its list of
// offers and the offer chosen.
var wickField = null;
var wickList = null;
var wickChosen = 0;

// The part of field's text being typed: from after the last "," or ";"
// before the caret.
function fnWickWord(field) {
    var end = field.selectionEnd === undefined ? field.value.length : field.selectionEnd;
    var before = field.value.substring(0, end);
    var start = Math.max(before.lastIndexOf(","), before.lastIndexOf(";")) + 1;
    return {start: start, end: end, text: before.substring(start).replace(/^\s+/, "")};
}

// Closes the list of offers.
function fnWickClose() {
    if (wickList && wickList.parentNode)
        wickList.parentNode.removeChild(wickList);
    wickList = null;
    wickField = null;
}

// Puts offer into field in place of the part being typed, followed by ", ".
function fnWickTake(field, offer) {
    var word = fnWickWord(field);
    var head = field.value.substring(0, word.start);
    if (word.start > 0)
        head += " ";
    field.value = head + offer + ", " + field.value.substring(word.end);
    var caret = head.length + offer.length + 2;
    if (field.setSelectionRange)
        field.setSelectionRange(caret, caret);
    fnWickClose();
    field.focus();
}

// Offers under field the addresses holding what is typed (any case), at
// most ten, or all of them when all is true.
function fnWickOffer(field, all) {
    fnWickClose();
    var typed = fnWickWord(field).text.toLowerCase();
    if (!all && typed === "")
        return;
    var offers = fnAddresses().filter(function (address) {
        return all || address.toLowerCase().indexOf(typed) >= 0;
    }).slice(0, 10);
    if (offers.length === 0)
        return;
    wickField = field;
    wickChosen = 0;
    wickList = document.createElement("div");
    wickList.className = "wickList";
    offers.forEach(function (offer, index) {
        var item = document.createElement("div");
        item.className = index === 0 ? "wickItem wickChosen" : "wickItem";
        item.textContent = offer;
        item.addEventListener("mousedown", function (event) {
            event.preventDefault();
            fnWickTake(field, offer);
        });
        wickList.appendChild(item);
    });
    var place = field.getBoundingClientRect();
    wickList.style.position = "absolute";
    wickList.style.left = (place.left + window.scrollX) + "px";
    wickList.style.top = (place.bottom + window.scrollY) + "px";
    document.body.appendChild(wickList);
}

// Moves the choice among the offers by step.
function fnWickMove(step) {
    var items = wickList.children;
    items[wickChosen].classList.remove("wickChosen");
    wickChosen = (wickChosen + step + items.length) % items.length;
    items[wickChosen].classList.add("wickChosen");
}

// Keys while offers are shown: up and down choose, Enter and Tab take the
// chosen offer, Escape closes the list.
function fnWickKey(event) {
    if (!wickList || wickField !== event.target)
        return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        fnWickMove(event.key === "ArrowDown" ? 1 : -1);
    } else if (event.key === "Enter" || event.key === "Tab") {
        fnWickTake(wickField, wickList.children[wickChosen].textContent);
    } else if (event.key === "Escape") {
        fnWickClose();
    } else {
        return;
    }
    event.preventDefault();
}

// Shows every address of the address book for the compose field named
// name (as "frmto"), to choose from.
function fnAB(name) {
    var field = document.querySelector(".wickEnabled[name='" + name + "']");
    if (!field)
        return false;
    field.focus();
    fnWickOffer(field, true);
    return false;
}

document.addEventListener("DOMContentLoaded", function () {
    document.querySelectorAll(".wickEnabled").forEach(function (field) {
        field.setAttribute("autocomplete", "off");
        field.addEventListener("input", function () { fnWickOffer(field, false); });
        field.addEventListener("keydown", fnWickKey);
        field.addEventListener("blur", fnWickClose);
    });
});
