// The node tree: ownership of children, attributes and namespace declarations, and scope.
#include "xml/Vexaris.Xml.Node.h"

#include <algorithm>

#include "xml/Vexaris.Xml.Document.h"

namespace Vexaris {

namespace {

const TVexarisXmlNodes EmptyNodes;
const TVexarisXmlAttributes EmptyAttributes;
const TVexarisXmlNamespaces EmptyNamespaces;
const std::string EmptyText;

const std::string& NoPrefix() {
  static const std::string text;
  return text;
}
const std::string& XmlPrefix() {
  static const std::string text = "xml";
  return text;
}
const std::string* SharedPrefix(std::string_view pPrefix) {
  if (pPrefix.empty()) return &NoPrefix();
  if (pPrefix == "xml") return &XmlPrefix();
  return nullptr;
}
bool IsShared(const std::string* pPrefix) { return pPrefix == &NoPrefix() || pPrefix == &XmlPrefix(); }

}  // namespace

// --- TVexarisXmlNode -----------------------------------------------------------------------

TVexarisXmlNode::TVexarisXmlNode(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent,
                                 std::string_view pNamespace, std::string_view pName)
    : fDocument(pDocument), fParent(pParent), fNamespace(SharedPrefix(pNamespace)), fName(pName) {
  if (!fNamespace) fNamespace = new std::string(pNamespace);
}

TVexarisXmlNode::~TVexarisXmlNode() {
  if (!IsShared(fNamespace)) delete fNamespace;
}

void TVexarisXmlNode::setNamespace(std::string pNamespace) {
  // A node that owns its prefix keeps that string for its whole life, so a reference a caller
  // took from namespace_() never dangles; it only starts owning one when a prefix needs it.
  if (!IsShared(fNamespace)) {
    *const_cast<std::string*>(fNamespace) = std::move(pNamespace);
    return;
  }
  const std::string* shared = SharedPrefix(pNamespace);
  fNamespace = shared ? shared : new std::string(std::move(pNamespace));
}

std::string TVexarisXmlNode::getQualifiedName() const {
  if (fNamespace->empty()) return fName;
  std::string result;
  result.reserve(fNamespace->size() + 1 + fName.size());
  result += *fNamespace;
  result += ':';
  result += fName;
  return result;
}

bool TVexarisXmlNode::defined(std::string_view pNamespace) const {
  // The "xml" prefix is bound by definition and needs no declaration.
  if (pNamespace == "xml") return true;
  for (const TVexarisXmlNode* n = fParent; n; n = n->fParent) {
    if (auto* e = dynamic_cast<const TVexarisXmlElement*>(n)) {
      if (e->namespaces().Find(pNamespace)) return true;
    } else if (auto* d = dynamic_cast<const TVexarisXmlNamespace*>(n)) {
      return d->name() == pNamespace;
    }
  }
  return false;
}

// --- TVexarisXmlElement --------------------------------------------------------------------

TVexarisXmlElement::TVexarisXmlElement(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent,
                                       std::string_view pNamespace, std::string_view pName)
    : TVexarisXmlNode(pDocument, pParent, pNamespace, pName) {}

TVexarisXmlElement* TVexarisXmlElement::Create(TVexarisXmlDocument* pDocument, TVexarisXmlElement* pParent,
                                               std::string_view pNamespace, std::string_view pName) {
  if (!pParent) throw EArgumentNilException("pParent");
  return pParent->add(CreateDetached(pDocument, pParent, pNamespace, pName));
}

std::unique_ptr<TVexarisXmlElement> TVexarisXmlElement::CreateDetached(TVexarisXmlDocument* pDocument,
                                                                       TVexarisXmlNode* pParent,
                                                                       std::string_view pNamespace,
                                                                       std::string_view pName) {
  return std::unique_ptr<TVexarisXmlElement>(new TVexarisXmlElement(pDocument, pParent, pNamespace, pName));
}

TVexarisXmlElement::~TVexarisXmlElement() { clear(); }

const TVexarisXmlNodes& TVexarisXmlElement::nodes() const { return fNodes ? *fNodes : EmptyNodes; }
const TVexarisXmlAttributes& TVexarisXmlElement::attributes() const {
  return fAttributes ? *fAttributes : EmptyAttributes;
}
const TVexarisXmlNamespaces& TVexarisXmlElement::namespaces() const {
  return fNamespaces ? *fNamespaces : EmptyNamespaces;
}

bool TVexarisXmlElement::defined(std::string_view pNamespace) const {
  if (fNamespaces && fNamespaces->Find(pNamespace)) return true;
  return TVexarisXmlNode::defined(pNamespace);
}

TVexarisXmlElement* TVexarisXmlElement::add(std::unique_ptr<TVexarisXmlElement> pNode) {
  if (!pNode) return nullptr;
  // Its owner already holds it: a second owner would free it twice.
  if (pNode->fAttached) return pNode.release();
  // A node belongs to the element that holds it, so scope look-ups never reach a former owner.
  pNode->fParent = this;
  if (!fNodes) {
    fNodes = std::make_unique<TVexarisXmlNodes>();
    fNodes->fItems.reserve(3);  // three slots cost the heap what one does
  }
  fNodes->fItems.push_back(std::move(pNode));
  TVexarisXmlElement* added = fNodes->fItems.back().get();
  added->fAttached = true;
  return added;
}

void TVexarisXmlElement::remove(TVexarisXmlElement* pNode) {
  if (!fNodes || !pNode) return;
  auto& items = fNodes->fItems;
  auto it = std::find_if(items.begin(), items.end(), [pNode](const auto& p) { return p.get() == pNode; });
  if (it == items.end()) return;
  std::unique_ptr<TVexarisXmlElement> doomed = std::move(*it);
  items.erase(it);
}

void TVexarisXmlElement::clear() {
  if (!fNodes) return;
  // Tear the subtree down without recursion, so a deep tree cannot exhaust the stack.
  std::vector<std::unique_ptr<TVexarisXmlElement>> pending = std::move(fNodes->fItems);
  fNodes.reset();
  while (!pending.empty()) {
    std::unique_ptr<TVexarisXmlElement> node = std::move(pending.back());
    pending.pop_back();
    if (node->fNodes) {
      for (auto& child : node->fNodes->fItems) pending.push_back(std::move(child));
      node->fNodes.reset();
    }
  }
}

TVexarisXmlElement* TVexarisXmlElement::find(std::string_view pTagname) const {
  if (fNodes)
    for (TVexarisXmlElement* n : *fNodes)
      if (n->name() == pTagname) return n;
  return nullptr;
}

void TVexarisXmlElement::dropFromNamespaces(TVexarisXmlAttribute* pAttr) {
  auto* decl = dynamic_cast<TVexarisXmlNamespace*>(pAttr);
  if (decl && fNamespaces && fNamespaces->Find(decl->name()) == decl) fNamespaces->Take(decl->name());
}

TVexarisXmlAttribute* TVexarisXmlElement::addAttribute(std::unique_ptr<TVexarisXmlAttribute> pAttr) {
  if (!pAttr) return nullptr;
  // Registered already (here or elsewhere): replacing it by itself would free it.
  if (pAttr->fAttached) return pAttr.release();
  pAttr->fParent = this;
  pAttr->fAttached = true;
  if (!fAttributes) fAttributes = std::make_unique<TVexarisXmlAttributes>();
  TVexarisXmlAttribute* result = pAttr.get();
  const std::string key = pAttr->tableKey();
  std::unique_ptr<TVexarisXmlAttribute> replaced = fAttributes->Put(key, std::move(pAttr));
  // A replaced declaration must leave the scope table before it is freed.
  if (replaced) dropFromNamespaces(replaced.get());
  return result;
}

TVexarisXmlAttribute* TVexarisXmlElement::findAttribute(std::string_view pIndex) const {
  return fAttributes ? fAttributes->Find(pIndex) : nullptr;
}

const std::string& TVexarisXmlElement::getAttributeRaw(std::string_view pIndex) const {
  const TVexarisXmlAttribute* attr = findAttribute(pIndex);
  return attr ? attr->getRawValue() : EmptyText;
}

void TVexarisXmlElement::setAttribute(std::string_view pIndex, std::string_view pValue) {
  setAttributeRaw(pIndex, pValue);
}

void TVexarisXmlElement::setAttributeRaw(std::string_view pIndex, std::string_view pValue) {
  TVexarisXmlAttribute* attr = findAttribute(pIndex);
  if (!attr) {
    std::string_view prefix, name = pIndex;
    if (auto colon = pIndex.find(':'); colon != std::string_view::npos) {
      prefix = pIndex.substr(0, colon);
      name = pIndex.substr(colon + 1);
      name = name.substr(0, name.find(':'));
    }
    attr = TVexarisXmlAttribute::Create(document(), this, prefix, name);
  }
  attr->setRawValue(std::string(pValue));
}

std::unique_ptr<TVexarisXmlAttribute> TVexarisXmlElement::removeAttribute(TVexarisXmlAttribute* pAttr) {
  if (!pAttr || !fAttributes) return nullptr;
  const std::string key = pAttr->tableKey();
  if (fAttributes->Find(key) != pAttr) return nullptr;
  dropFromNamespaces(pAttr);
  std::unique_ptr<TVexarisXmlAttribute> taken = fAttributes->Take(key);
  taken->fAttached = false;
  return taken;
}

void TVexarisXmlElement::clearAttributes() {
  fNamespaces.reset();
  fAttributes.reset();
}

TVexarisXmlNamespace* TVexarisXmlElement::addNamespace(std::unique_ptr<TVexarisXmlNamespace> pNamespace) {
  if (!pNamespace) return nullptr;
  TVexarisXmlNamespace* decl = pNamespace.get();
  addAttribute(std::unique_ptr<TVexarisXmlAttribute>(std::move(pNamespace)));
  if (!fNamespaces) fNamespaces = std::make_unique<TVexarisXmlNamespaces>();
  fNamespaces->Put(decl->name(), decl);
  return decl;
}

void TVexarisXmlElement::removeNamespace(TVexarisXmlNamespace* pNamespace) {
  if (pNamespace && fNamespaces && fNamespaces->Find(pNamespace->name()) == pNamespace)
    fNamespaces->Take(pNamespace->name());
}

void TVexarisXmlElement::clearNamespaces() {
  if (!fNamespaces) return;
  std::unique_ptr<TVexarisXmlNamespaces> table = std::move(fNamespaces);
  if (fAttributes)
    for (TVexarisXmlNamespace* decl : *table)
      if (fAttributes->Find(decl->tableKey()) == decl) fAttributes->Take(decl->tableKey());
}

TVexarisXmlNamespace* TVexarisXmlElement::getNamespace(std::string_view pIndex) const {
  return fNamespaces ? fNamespaces->Find(pIndex) : nullptr;
}

TVexarisXmlElement* TVexarisXmlElement::searchUpwardsForNode(std::string_view pTagName) const {
  for (TVexarisXmlNode* p = parent(); p; p = p->parent()) {
    auto* e = dynamic_cast<TVexarisXmlElement*>(p);
    if (!e) return nullptr;
    if (e->name() == pTagName) return e;
  }
  return nullptr;
}

// --- TVexarisXmlAttribute ------------------------------------------------------------------

TVexarisXmlAttribute::TVexarisXmlAttribute(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent,
                                           std::string_view pNamespace, std::string_view pName)
    : TVexarisXmlNode(pDocument, pParent, pNamespace, pName) {
  setKind(xkAttribute);
}

TVexarisXmlAttribute* TVexarisXmlAttribute::Create(TVexarisXmlDocument* pDocument, TVexarisXmlElement* pParent,
                                                   std::string_view pNamespace, std::string_view pName) {
  if (!pParent) throw EArgumentNilException("pParent");
  return pParent->addAttribute(CreateDetached(pDocument, pParent, pNamespace, pName));
}

std::unique_ptr<TVexarisXmlAttribute> TVexarisXmlAttribute::CreateDetached(TVexarisXmlDocument* pDocument,
                                                                           TVexarisXmlElement* pParent,
                                                                           std::string_view pNamespace,
                                                                           std::string_view pName) {
  return std::unique_ptr<TVexarisXmlAttribute>(new TVexarisXmlAttribute(pDocument, pParent, pNamespace, pName));
}

bool TVexarisXmlAttribute::hasTableKey(std::string_view pKey) const {
  const std::string& prefix = namespace_();
  if (prefix.empty()) return pKey == name();
  return pKey.size() == prefix.size() + 1 + name().size() && pKey.starts_with(prefix) && pKey[prefix.size()] == ':' &&
         pKey.ends_with(name());
}

// --- TVexarisXmlNamespace ------------------------------------------------------------------

TVexarisXmlNamespace::TVexarisXmlNamespace(TVexarisXmlDocument* pDocument, TVexarisXmlNode* pParent,
                                           std::string_view pNamespace, std::string_view pName)
    : TVexarisXmlAttribute(pDocument, pParent, pNamespace, pName) {
  setKind(xkNamespace);
}

TVexarisXmlNamespace* TVexarisXmlNamespace::Create(TVexarisXmlDocument* pDocument, TVexarisXmlElement* pParent,
                                                   std::string_view pNamespace, std::string_view pName) {
  if (!pParent) throw EArgumentNilException("pParent");
  return pParent->addNamespace(CreateDetached(pDocument, pParent, pNamespace, pName));
}

std::unique_ptr<TVexarisXmlNamespace> TVexarisXmlNamespace::CreateDetached(TVexarisXmlDocument* pDocument,
                                                                           TVexarisXmlElement* pParent,
                                                                           std::string_view pNamespace,
                                                                           std::string_view pName) {
  return std::unique_ptr<TVexarisXmlNamespace>(new TVexarisXmlNamespace(pDocument, pParent, pNamespace, pName));
}

bool TVexarisXmlNamespace::hasTableKey(std::string_view pKey) const {
  if (!pKey.starts_with("xmlns")) return false;
  pKey.remove_prefix(5);
  if (name().empty()) return pKey.empty();
  return pKey.size() == name().size() + 1 && pKey[0] == ':' && pKey.ends_with(name());
}

}  // namespace Vexaris
