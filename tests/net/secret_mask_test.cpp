/*
 * Passes request texts to AppendMaskingSecrets and compares the result with the text expected in a
 * log. The function appends to a CStr that may already hold text, so the first test starts from ">
 * " and expects that prefix to survive. The second test feeds raw bytes with zeros in them, where
 * the length and not a terminator marks the end.
 */
#include "net/secret_mask.h"

#include <gtest/gtest.h>

#include <string>

TEST(SecretMask, PasswordValuesAreHiddenWhereverTheyStand)
{
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"GET /?ACTION=GETSTATUS&password=hunter2tok HTTP/1.0\r\n",
         "GET /?ACTION=GETSTATUS&password=***** HTTP/1.0\r\n"},
        {"/ACTION=LIST&PassWord=a%26b&uid=1", "/ACTION=LIST&PassWord=*****&uid=1"},
        {"password=x", "password=*****"},
        {"user=a&TWK_PASSWORD=x&proxypass=y", "user=a&TWK_PASSWORD=*****&proxypass=*****"},
        {"GET x=1,setusrpassword=secret,b=2", "GET x=1,setusrpassword=*****"},
        {"/ACTION=GETSTATUS/password=x y", "/ACTION=GETSTATUS/password=***** y"},
        {"password=", "password=*****"},
        // The user verbs carry a user's password as p.
        {"/USERADD?u=ann&m=get&p=s3cret&e=ann@example.test HTTP/1.1",
         "/USERADD?u=ann&m=get&p=*****&e=ann@example.test HTTP/1.1"},
        {"/USERSETPASS?P=s3cret&u=ann", "/USERSETPASS?P=*****&u=ann"},
        // Names without "pass", and "pass" inside a value, stay as they are.
        {"/ACTION=X&passage", "/ACTION=X&passage"},
        {"a=passwd&b=c", "a=passwd&b=c"},
        {"page=2&up=p", "page=2&up=p"},
        {"", ""},
    };
    for (const Case& c : cases) {
        CStr out("> ");
        AppendMaskingSecrets(out, static_cast<int32_t>(c.text.size()), c.text.data());
        EXPECT_EQ(std::string(out.data, out.length), "> " + c.shown) << c.text;
    }
}

TEST(SecretMask, ZeroBytesAreNoItemBoundary)
{
    const char bytes[] = {'a', '\0', 'b', '=', '\0', 'p', 'a', 's', 's', '=',
                          'y', '&',  'p', 'a', 's',  's', '=', 'z', '&', 'c'};
    CStr out;
    AppendMaskingSecrets(out, sizeof bytes, bytes);
    // The first pass= follows a zero byte inside the value of a, zero, b, so it starts no new item
    // and y stays readable. The second follows an ampersand, so z becomes five stars and 20 bytes
    // grow to 24. The length is given because the literal would otherwise end at its first zero.
    EXPECT_EQ(std::string(out.data, out.length), std::string("a\0b=\0pass=y&pass=*****&c", 24));
}
