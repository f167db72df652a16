// Puts the cursor into the login form's user name field.
(function () {
    var user = document.querySelector("input[name=TWK_USER]");
    if (user)
        user.focus();
})();
