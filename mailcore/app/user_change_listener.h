// What a component implements to hear that a user was added or changed;
// named as its UserChangeListener role.
#pragma once

class CUserRecord;

class CUserChangeListener {
public:
    virtual ~CUserChangeListener() = default;
    // user stays the caller's; isNew for a user not yet in the database.
    virtual void OnUserChanged(CUserRecord* user, bool isNew) = 0;
};
