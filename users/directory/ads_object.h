// One directory object bound over LDAP with the credentials of its bind
// (the stand-in for an ADSI object): its attributes read on first use,
// changes put aside until SetInfo writes them, and children created below
// it. The root DSE is the object with the empty DN. Not shared between
// threads.
#pragma once

#include "users/directory/adsi_result.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CLdapDirectory;

// One attribute of a new object with its values.
struct ADsAttribute {
    std::string name;
    std::vector<std::string> values;
};

class CADsObject {
public:
    // Takes a connection already bound.
    CADsObject(std::unique_ptr<CLdapDirectory> connection, std::string dn);
    CADsObject(const CADsObject&) = delete;
    CADsObject& operator=(const CADsObject&) = delete;
    ~CADsObject();

    const std::string& DN() const { return dn_; }
    CLdapDirectory& Connection() { return *connection_; }

    // Every value of the attribute (name without case): kHrOk, or
    // kHrPropertyNotFound when the object has none, or the HRESULT of the
    // failed read. "distinguishedName" is the object's DN when the
    // directory keeps no such attribute.
    HResult Get(const std::string& attribute, std::vector<std::string>* values);
    // The first value, as Get.
    HResult GetText(const std::string& attribute, std::string* text);
    // Puts the values aside for SetInfo (replacing what the attribute
    // holds); an empty list removes the attribute.
    void Put(const std::string& attribute, std::vector<std::string> values);
    // Writes what was put since the last SetInfo in one modification;
    // kHrOk with nothing put. The attributes are read again on next use.
    HResult SetInfo();
    // Adds the object rdn (as "cn=name") below this one.
    HResult Create(const std::string& rdn, const std::vector<ADsAttribute>& attributes);

private:
    HResult Load();

    std::unique_ptr<CLdapDirectory> connection_;
    std::string dn_;
    // Attribute values by lower-case name, once read.
    std::optional<std::map<std::string, std::vector<std::string>>> attributes_;
    std::vector<ADsAttribute> pending_;
};
