// A node of the web interface's page tree: its children by name (compared
// without regard to case), its kind (public, inherited from the parent,
// login required) and login template, its charset and order, and for a node
// that maps a folder the static files it serves from a bounded memory cache.
#pragma once

#include "foundation/containers/named_list.h"
#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBinStore;
class CHTTPInterface;
class CHTTPRequest;
class CLog;
class CSendBuffer;
class CStaticFileCache;
class CTemplate;
class CUser;
class CWebComponent;
class CWebSession;

// The parts of a URL path (split at '/' and '\', empty parts dropped) that
// the walk down the tree left for the node it stopped at.
using WebPathParts = std::vector<std::string>;

// The media type of a file extension (without the dot); null when unknown.
using ContentTypeLookup = const char* (*)(const char* extension);

class CWebHandler : public CHashDataItem {
public:
    // kPublic answers anyone; kLogin only a session that names a user;
    // kInherit takes the kind of the node above it (a node with none above
    // it keeps kInherit, which no request is served under).
    enum Kind : int32_t { kPublic = 0, kInherit = 1, kLogin = 2 };
    // The verification image of a page's form: its size, and its code's
    // length and the characters it never holds (they read alike).
    static constexpr int32_t kVerificationWidth = 120;
    static constexpr int32_t kVerificationHeight = 32;
    static constexpr int32_t kVerificationCodeLength = 6;
    static constexpr const char* kVerificationExcluded = "il1o0";

    static constexpr int32_t kDefaultOrder = 16384;
    static constexpr uint32_t kChildBuckets = 64;

    // The owning interface (not owned; may be null until the node joins a
    // tree, see SetServer) and the URL part that selects the node.
    CWebHandler(CHTTPInterface* server, const char* name);
    CWebHandler(const CWebHandler&) = delete;
    CWebHandler& operator=(const CWebHandler&) = delete;
    // Leaves its parent's children and deletes its own children map, not
    // the children: each node's owner deletes it.
    ~CWebHandler() override;

    virtual const char* GetName() const { return name ? name : ""; }
    // Called on the root with the URL path before it is split; nothing here.
    virtual void PreDispatch(const char* urlPath) { (void)urlPath; }
    // A web session began or ended; passed on to every child.
    virtual void OnSessionStart(CWebSession* session);
    virtual void OnSessionEnd(CWebSession* session);
    // Renders the node's page: the extra header lines to headText and the
    // page to bodyText; the HTTP status. Here 200 and nothing written.
    virtual int Render(CHTTPRequest* request, const WebPathParts& remainingParts, const char* clientAddress,
                       CStr& headText, CStr& bodyText);
    // Writes the expansion of token tokenIndex of page to out and answers
    // 1 when the node knows it; 0 (not handled) here.
    virtual int ExpandPageToken(const char* url, CTemplate* page, int32_t tokenIndex, CStr& out);
    // Answers request with the node's file named by remainingParts (or,
    // without parts, by the URL after the node's name) below its folder:
    // 200 with the file, 304 when the client's copy (If-Modified-Since) is
    // not older, 404 when there is no such file, 405 for a path that would
    // leave the folder (a ".." above it, a NUL, a step that is a link).
    // headText goes out as extra header lines. A node without a folder
    // answers 404.
    virtual int ServeFile(CHTTPRequest* request, const char* headText, const WebPathParts& remainingParts,
                          CSendBuffer* out);
    // A new page component of that name for session; null here.
    virtual CWebComponent* CreateComponent(CWebSession* session, const char* componentName);
    // The session's component of that name (without regard to case); when
    // the session has none, CreateComponent makes it: its page becomes this
    // node, it joins the session's components and handles request once
    // (CWebComponent::HandleRequestBase). Null without a session or when no
    // component is made.
    CWebComponent* FindComponent(CWebSession* session, CHTTPRequest* request, const char* componentName);
    // Sends userName a reminder of the password: a login result
    // (web_login_result.h), kWebLoginReadviseUnsupported here, writing nothing.
    virtual int PasswordReadvise(const char* userName, CStr& out);
    // Whether user may use the node; true here.
    virtual bool IsUserAllowed(CUser* user);

    // Serves request on this node once the walk and the session question
    // are settled (session null for none): applies the posted user fields
    // of a session (ApplyUserFields) and its browser's clock offset from
    // the form fields "browserTime" and "serverTime" (SetClockOffset,
    // webbase/session_clock.h), logs the request (the node's log,
    // then the server's request log); a node with a folder serves its file
    // (ServeFile); a download request is answered by ServeDownload;
    // otherwise every component of the session handles the request in list
    // order (with the debug flag, "Component <name> processing" and
    // "Component <name> complete" around each, Message lines of level 5 in
    // the server's request log) and AnswerPage answers. A request answered
    // with nothing written gets the status with an empty body, so that no
    // client waits for an answer. The HTTP status.
    virtual int ServePage(CWebSession* session, CHTTPRequest* request, const WebPathParts& remainingParts,
                          const char* clientAddress, CSendBuffer* out);
    // Applies the user fields of a POST that carries the session's form
    // token to the session's user (CUserFields, webbase/user_fields.h) and
    // sets passwordChangeResult; query items never change a user. Runs
    // before the page is served. 200.
    int ApplyUserFields(CWebSession* session, CHTTPRequest* request);
    // Answers a download request ("act=binfile" in any case, with a "prm"
    // query item) and answers 1, with *status its HTTP status; 0 (nothing
    // written) for any other request. An empty "prm" writes nothing (200);
    // without a file store 501, an id the store does not know (or cannot
    // read) 500, a content file that does not open 404, each with the
    // built-in error page. Otherwise 200 with the stored content type (else
    // the type of the name's extension), the file's size and time,
    // cacheable, "Content-Disposition: inline" (downloadsInline) or
    // "attachment" with the name cleaned as AttachDownloadName says in
    // filename="..." and, percent-encoded, in filename*=UTF-8''...; the file
    // streams as the body in 65536-byte reads.
    int ServeDownload(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* status);
    // 1 when the request's form field "vrfycode" equals, without regard to
    // case, the session's value "vrfycode"; 0 without a session, a value or
    // the field. A code answers once: any answer given clears the session's
    // value.
    int VerifyCode(CWebSession* session, CHTTPRequest* request) const;
    // Answers a request on a login-required node without a session:
    // loginResult (WebLoginResult) says why. Here the node's login template
    // (GetLoginTemplate) rendered with the login tokens (WriteLoginTemplate,
    // webbase/login_page.h) in an answer of status 200; without a template
    // the built-in login page in a 401: the result's message and a form
    // that posts "TWK_USER" and "TWK_PASS" to the request's URL path. The
    // handler's status is 401 either way.
    virtual int ShowLoginPage(int loginResult, const WebPathParts& parts, const char* clientAddress,
                              CHTTPRequest* request, CSendBuffer* out);

    // Adds child under its name (the map is made on first use), becomes its
    // parent and hands it this node's server when it has none; a child of
    // another node leaves that node first, one of this node stays as it is.
    // The child is not owned.
    void AddChild(CWebHandler* child);
    // Takes the child of that name out of the map (it is not deleted) and
    // clears its parent; the child, or null when there is none.
    CWebHandler* RemoveChild(const char* childName);
    // The child of that name, compared without regard to case; null when
    // there is none.
    CWebHandler* FindChild(const char* childName) const;
    // The children in the order they were added.
    std::vector<CWebHandler*> Children() const;
    CWebHandler* Parent() const { return parent; }
    // Sets the owning interface of this node and of every node below it.
    void SetServer(CHTTPInterface* owner);
    CHTTPInterface* Server() const { return server; }

    // The node serves the files below path (kept with a trailing '/');
    // makes its file cache.
    void SetFolder(const std::string& path);
    const std::string& Folder() const { return folder; }
    ContentTypeLookup contentTypes = nullptr;  // null: files go out without a type

    // The charset the node's pages are written in, by name or by index of
    // the charset table (foundation/codecs/charset_table.h); each sets both.
    // A node starts with kPageCharset: the pages' writers put out UTF-8.
    static constexpr const char* kPageCharset = "UTF-8";
    void SetCharset(const char* charsetName);
    void SetCharsetId(int32_t id);
    const char* CharsetName() const { return charsetName.data ? charsetName.data : ""; }
    int32_t CharsetId() const { return charsetId; }

    // The effective kind: the node's own, or while that is kInherit and a
    // parent exists, the parent's effective kind.
    Kind GetKind() const;
    Kind OwnKind() const { return kind; }
    void SetKind(Kind newKind) { kind = newKind; }
    // The login template of the first node up the chain whose own kind is
    // not kInherit (or of the top node); not owned (the server's template
    // cache holds it).
    CTemplate* GetLoginTemplate() const;
    void SetLoginTemplate(CTemplate* page) { loginTemplate = page; }

    // Walks from this node down the tree along parts and answers the node
    // it stopped at, with the parts it consumed erased from the front: a
    // first part equal to the current node's own name (byte compare) is
    // consumed in place (also on a node without children); a part naming a
    // child (without case) moves to it; any other part stops the walk.
    CWebHandler* Walk(WebPathParts& parts);
    // Whether the node answers the parts of a path the walk left below it
    // (none named a child): a node with a folder any (its files), a page
    // only none, unless it reads words of its own there.
    virtual bool AnswersPath(const WebPathParts& remainingParts) const;
    // The answer to a path the node does not read (AnswersPath false): 404
    // with the built-in error page. session is the request's session when
    // it names a logged-in user, else null. The status.
    virtual int AnswerNotFound(CWebSession* session, CHTTPRequest* request, CSendBuffer* out);
    // The site's icon browsers ask for at the root: the root's "img" child
    // serves its file of this name to anyone.
    static constexpr const char* kSiteIcon = "favicon.ico";
    // Answers a request on the root: "action=logout" ends the session,
    // "action=keepalive" refreshes it (200, nothing written); the path
    // "/favicon.ico" is the root's icon (when it has an "img" child);
    // otherwise the walk: a path the node it stops at does not answer (AnswersPath) is
    // 404, whoever asks (the node's AnswerNotFound); else the session
    // (CHTTPInterface::ResolveSession) and the node's kind decide between
    // ServePage, ShowLoginPage, and a 501 with the built-in error page for
    // a node whose kind stays kInherit. The status.
    int DispatchPath(const WebPathParts& parts, const char* clientAddress, CHTTPRequest* request, CSendBuffer* out);
    // At level 5 with Message lines on, writes to log (nothing when null)
    // the line "<client>:<user>:<url> <parameters>" (passwords hidden).
    void LogRequest(CHTTPRequest* request, CWebSession* session, const char* clientAddress, CLog* log) const;

    bool enabled = true;               // a disabled area stays out of the tree
    int32_t order = kDefaultOrder;     // areas sort by it, lower first
    int32_t passwordChangeResult = 0;  // of the last ApplyUserFields (PasswordChangeResult)
    bool debug = false;                // log the work of page components
    CBinStore* fileStore = nullptr;    // where download requests find their files; not owned
    bool downloadsInline = false;      // downloads go out "inline" rather than "attachment"
    CLog* log = nullptr;               // the node's own request log; not owned, may be null

protected:
    // Answers a page request once its components handled it: without
    // "type=direct" in the query, WriteRendered. With it: a non-empty
    // "vrfyimg" item and a session draw the session's value "vrfycode"
    // as a 120 x 32 PNG (CHTTPInterface::MakeVerificationImage: 200,
    // image/png, not cacheable; 500 with the built-in error page when it
    // cannot be drawn; nothing without the value); else an "acomp" item
    // hands the request to that component's DirectOutput (FindComponent;
    // 404 with the built-in error page when it wrote nothing and said so;
    // nothing for a component the page does not make); else the page's
    // Render writes the complete response itself (head and body as they
    // are). The HTTP status.
    virtual int AnswerPage(CWebSession* session, CHTTPRequest* request, const WebPathParts& remainingParts,
                           const char* clientAddress, CSendBuffer* out);
    // The verification picture of AnswerPage: answers true, with *status,
    // for a request with "type=direct", a non-empty "vrfyimg" item and a
    // session; false (nothing written) for any other.
    bool ServeVerificationImage(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* status);
    // Renders the page (Render) and writes it as a complete response:
    // text/html in the node's charset (unless headText has its own
    // Content-Type), not cacheable, headText as extra lines. The status.
    int WriteRendered(CHTTPRequest* request, const WebPathParts& remainingParts, const char* clientAddress,
                      CSendBuffer* out);

    CHTTPInterface* server;  // not owned

private:
    // Every component of the session handles the request, in list order.
    void HandleComponents(CWebSession* session, CHTTPRequest* request);
    // The file's path below folder from remainingParts or the URL; false
    // when it cannot stand (it would leave the folder or holds a NUL).
    bool RelativeFilePath(CHTTPRequest* request, const WebPathParts& remainingParts, std::string& relative) const;

    CWebHandler* parent = nullptr;
    Kind kind = kPublic;
    CTemplate* loginTemplate = nullptr;  // not owned
    std::string folder;                  // empty for a page
    std::unique_ptr<CStaticFileCache> fileCache;
    std::unique_ptr<CNamedList> children;
    CStr charsetName;
    int32_t charsetId = 0;
};
