/*
 * Reads a keyed archive: a property list whose top dictionary holds an `$objects` array and a
 * `$top` dictionary of references into it. The constructor checks that shape and fills three
 * tables indexed by reference (the raw objects, their decoded values and their decode state). A
 * stack of frames holds the dictionary that the `decode…ForKey` calls read from. decodeUid walks
 * references, caches each result and catches cycles, while decodeArchivedObject picks a decoder
 * from the object's class chain: a registered factory, a built-in container or string kind, or a
 * registered codec. The first failure is kept, and every later read returns empty.
 */
#include "platform/archive/KeyedUnarchiver.h"

#include "platform/archive/KeyedClassRegistry.h"
#include "platform/archive/PlistReader.h"

#include <QDateTime>
#include <QMutex>
#include <QSet>

#include <exception>
#include <limits>
#include <new>

namespace platform {

namespace {

// A function-local static is built on first use, so callers from any thread share the one mutex.
QMutex &globalMapMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, QString> &globalClassMap()
{
    static QHash<QString, QString> map;
    return map;
}

// Exact, case-sensitive comparison against each Latin-1 name in turn.
bool isOneOf(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        if (name == QLatin1String(n))
            return true;
    }
    return false;
}

} // namespace

// Takes a snapshot of the global class map, so later setGlobalClass calls do not reach this
// unarchiver; setClass changes only the copy.
KeyedUnarchiver::KeyedUnarchiver(const QByteArray &data)
{
    {
        QMutexLocker lock(&globalMapMutex());
        m_classMap = globalClassMap();
    }
    // Pushed before any check, so m_frames.back() is valid even when construction fails and the
    // key readers only meet an empty object.
    m_frames.push_back(Frame());
    PlistValue tree;
    Error error;
    if (!PlistReader::read(data, &tree, &error)) {
        failWithError(error.description);
        return;
    }
    if (tree.type() != PlistValue::Type::Dictionary) {
        failWithError(QStringLiteral("not a keyed archive"));
        return;
    }
    const PlistValue archiver = tree.value(QStringLiteral("$archiver"));
    const PlistValue objects = tree.value(QStringLiteral("$objects"));
    const PlistValue top = tree.value(QStringLiteral("$top"));
    // A missing `$archiver` is accepted; one that is present must match the expected name. An
    // empty `$objects` is refused, so afterwards reference 0 is always in range.
    if ((!archiver.isNull() && archiver.stringValue() != QLatin1String("NSKeyedArchiver"))
        || objects.type() != PlistValue::Type::Array || top.type() != PlistValue::Type::Dictionary
        || objects.items().isEmpty()) {
        failWithError(QStringLiteral("not a keyed archive"));
        return;
    }
    m_objects.assign(objects.items().cbegin(), objects.items().cend());
    m_decoded.assign(m_objects.size(), QVariant());
    m_state.assign(m_objects.size(), 0);
    m_frames.back().object = top;
}

// Only the first failure is kept. For example, "bad" becomes "The archive is damaged: bad.", and
// "Start tag expected." gets no second full stop.
void KeyedUnarchiver::failWithError(const QString &message)
{
    if (hasError())
        return;
    // A reader's own message may end its sentence already ("Start tag expected.").
    const QString reason = message.isEmpty() ? QStringLiteral("unknown failure") : message;
    m_error = describedError(QStringLiteral("The archive is damaged: %1%2")
                                 .arg(reason, reason.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")));
}

// Marks the error with kOutOfMemoryKey so callers can tell a memory failure from a damaged
// archive.
void KeyedUnarchiver::failForMemory()
{
    if (hasError())
        return;
    m_error = describedError(QStringLiteral("There is not enough memory to read the archive."));
    m_error.userInfo.insert(QString::fromLatin1(kOutOfMemoryKey), true);
}

// Unlike failWithError the message is used as the whole sentence: "too many items" becomes "Too
// many items.".
void KeyedUnarchiver::refuseWithReason(const QString &message)
{
    if (hasError())
        return;
    QString sentence = message.isEmpty() ? QStringLiteral("The archive holds more than can be read") : message;
    sentence[0] = sentence[0].toUpper();
    if (!sentence.endsWith(QLatin1Char('.')))
        sentence += QLatin1Char('.');
    m_error = describedError(sentence);
}

void KeyedUnarchiver::setClass(const QString &className, const QString &archivedName)
{
    m_classMap.insert(archivedName, className);
}

void KeyedUnarchiver::setGlobalClass(const QString &className, const QString &archivedName)
{
    QMutexLocker lock(&globalMapMutex());
    globalClassMap().insert(archivedName, className);
}

// A name with no mapping stands for itself.
QString KeyedUnarchiver::mappedClassName(const QString &archivedName) const
{
    return m_classMap.value(archivedName, archivedName);
}

// Null both when the current object lacks the key and after any failure; a missing key is not
// itself a failure.
const PlistValue *KeyedUnarchiver::valueForKey(const QString &key)
{
    if (hasError())
        return nullptr;
    return m_frames.back().object.find(key);
}

bool KeyedUnarchiver::containsValueForKey(const QString &key) const
{
    return !hasError() && m_frames.back().object.contains(key);
}

// Counts the references in the referred object's `NS.objects` without decoding any of them. It
// answers -1 for a missing key, a non-reference value, the null reference 0, an out-of-range
// reference or an object with no such array.
qsizetype KeyedUnarchiver::archivedCountForKey(const QString &key)
{
    const PlistValue *v = valueForKey(key);
    if (!v || v->type() != PlistValue::Type::Uid || v->uidValue() == 0 || v->uidValue() >= m_objects.size())
        return -1;
    const PlistValue *refs = m_objects[v->uidValue()].find(QStringLiteral("NS.objects"));
    return refs && refs->type() == PlistValue::Type::Array ? refs->items().size() : -1;
}

// Scans every dictionary in `$objects` in archive order, not just the current object, and follows
// one level of reference to a string. Repeats are dropped and the scan stops once `most` strings
// are found, so a `most` of 0 or less gives an empty list. It does not look at the failure state.
QStringList KeyedUnarchiver::archivedStringsForKeyAnywhere(const QString &key, qsizetype most) const
{
    QStringList found;
    QSet<QString> seen;
    for (const PlistValue &object : m_objects) {
        if (found.size() >= most)
            break;
        if (object.type() != PlistValue::Type::Dictionary)
            continue;
        const PlistValue *v = object.find(key);
        if (!v)
            continue;
        const PlistValue *string = v;
        if (v->type() == PlistValue::Type::Uid)
            string = v->uidValue() < m_objects.size() ? &m_objects[v->uidValue()] : nullptr;
        if (!string || string->type() != PlistValue::Type::String || seen.contains(string->stringValue()))
            continue;
        seen.insert(string->stringValue());
        found.append(string->stringValue());
    }
    return found;
}

// A missing key answers false and sets no error, so callers get their zero default; a present
// value that is not a number fails the whole decode.
bool KeyedUnarchiver::numberForKey(const QString &key, PlistValue *out)
{
    const PlistValue *v = valueForKey(key);
    if (!v)
        return false;
    if (!v->isNumber()) {
        failWithError(QStringLiteral("value for key \"%1\" is not a number").arg(key));
        return false;
    }
    *out = *v;
    return true;
}

bool KeyedUnarchiver::decodeBoolForKey(const QString &key)
{
    PlistValue v;
    return numberForKey(key, &v) && v.toBool();
}

int KeyedUnarchiver::decodeIntForKey(const QString &key)
{
    return decodeInt32ForKey(key);
}

// Values outside 32 bits fail instead of being cut down. For example, 2147483648 fails and gives
// 0, while 2147483647 passes.
qint32 KeyedUnarchiver::decodeInt32ForKey(const QString &key)
{
    const qint64 n = decodeInt64ForKey(key);
    if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max()) {
        failWithError(QStringLiteral("value for key \"%1\" is out of range").arg(key));
        return 0;
    }
    return qint32(n);
}

qint64 KeyedUnarchiver::decodeInt64ForKey(const QString &key)
{
    PlistValue v;
    return numberForKey(key, &v) ? v.toInteger() : 0;
}

qint64 KeyedUnarchiver::decodeIntegerForKey(const QString &key)
{
    return decodeInt64ForKey(key);
}

float KeyedUnarchiver::decodeFloatForKey(const QString &key)
{
    PlistValue v;
    return numberForKey(key, &v) ? PlistValue::narrowToFloat(v.toReal()) : 0.0f;
}

double KeyedUnarchiver::decodeDoubleForKey(const QString &key)
{
    PlistValue v;
    return numberForKey(key, &v) ? v.toReal() : 0.0;
}

// Every brace is removed before splitting, so "{1.5, -2}" gives (1.5, -2), while "{1, 2, 3}" or
// "{x, 2}" gives the zero point without a failure.
QPointF KeyedUnarchiver::decodePointForKey(const QString &key)
{
    const PlistValue *v = valueForKey(key);
    if (!v)
        return {};
    if (v->type() != PlistValue::Type::String) {
        failWithError(QStringLiteral("value for key \"%1\" is not a point").arg(key));
        return {};
    }
    // "{x, y}"; anything unreadable reads as the zero point.
    QString s = v->stringValue().trimmed();
    s.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    const QStringList parts = s.split(QLatin1Char(','));
    if (parts.size() != 2)
        return {};
    bool okX = false, okY = false;
    const double x = parts[0].trimmed().toDouble(&okX);
    const double y = parts[1].trimmed().toDouble(&okY);
    if (!okX || !okY)
        return {};
    return {x, y};
}

QByteArray KeyedUnarchiver::decodeBytesForKey(const QString &key)
{
    return decodeDataForKey(key);
}

QVariant KeyedUnarchiver::decodeObjectForKey(const QString &key)
{
    const PlistValue *v = valueForKey(key);
    if (!v)
        return {};
    if (v->type() != PlistValue::Type::Uid) {
        failWithError(QStringLiteral("value for key \"%1\" is not an object reference").arg(key));
        return {};
    }
    return decodeUid(v->uidValue());
}

// A null reference or a missing key gives an empty string without failing; any other decoded kind
// fails.
QString KeyedUnarchiver::decodeStringForKey(const QString &key)
{
    const QVariant v = decodeObjectForKey(key);
    if (!v.isValid())
        return {};
    if (v.typeId() != QMetaType::QString) {
        failWithError(QStringLiteral("value for key \"%1\" is not a string").arg(key));
        return {};
    }
    return v.toString();
}

// Data may be stored inline in the object or behind a reference, and the inline form is tried
// first.
QByteArray KeyedUnarchiver::decodeDataForKey(const QString &key)
{
    const PlistValue *inlineValue = valueForKey(key);
    if (inlineValue && inlineValue->type() == PlistValue::Type::Data)
        return inlineValue->dataValue();
    const QVariant v = decodeObjectForKey(key);
    if (!v.isValid())
        return {};
    if (v.typeId() != QMetaType::QByteArray) {
        failWithError(QStringLiteral("value for key \"%1\" is not data").arg(key));
        return {};
    }
    return v.toByteArray();
}

QString KeyedUnarchiver::currentClassName() const
{
    return m_frames.back().className;
}

// Looks at the archived class name (the first in the chain, before mapping). The top frame has no
// classes and always answers false.
bool KeyedUnarchiver::currentObjectIsMutable() const
{
    const Frame &f = m_frames.back();
    return !f.classes.isEmpty() && f.classes.first().startsWith(QLatin1String("NSMutable"));
}

// m_state holds 0 for not yet decoded, 1 while decoding is under way and 2 once the value in
// m_decoded is final. Meeting 1 again means the object refers back to itself through its own
// contents.
QVariant KeyedUnarchiver::decodeUid(quint64 uid)
{
    if (hasError())
        return {};
    // The range test comes before the zero test, but with `$objects` non-empty reference 0 always
    // passes it and then reads as null.
    if (uid >= m_objects.size()) {
        failWithError(QStringLiteral("object reference %1 out of range").arg(uid));
        return {};
    }
    if (uid == 0)
        return {};
    if (m_state[uid] == 2)
        return m_decoded[uid];
    if (m_state[uid] == 1) {
        failWithError(QStringLiteral("object %1 contains itself").arg(uid));
        return {};
    }
    // Each nested object or container pushes a frame, so the frame count bounds the recursion
    // depth.
    if (m_frames.size() > size_t(kMaxDepth)) {
        failWithError(QStringLiteral("objects nested too deeply"));
        return {};
    }
    m_state[uid] = 1;
    const QVariant v = decodeArchivedObject(uid, m_objects[uid]);
    // On failure the state stays at 1; that does no harm, because the stored error stops every
    // later decodeUid at its first test.
    if (hasError())
        return {};
    // Cached, so an object referred to from several places decodes once and every referrer shares
    // the same value, an empty one for a null object included.
    m_decoded[uid] = v;
    m_state[uid] = 2;
    return v;
}

QVariant KeyedUnarchiver::decodeArchivedObject(quint64 uid, const PlistValue &object)
{
    Q_UNUSED(uid);
    // Plain property-list values decode to themselves; only a dictionary goes on to class-based
    // decoding.
    switch (object.type()) {
    case PlistValue::Type::String: return object.stringValue();
    case PlistValue::Type::Data: return object.dataValue();
    case PlistValue::Type::Boolean: return object.toBool();
    case PlistValue::Type::Integer: return object.toInteger();
    case PlistValue::Type::Real:
        return object.isReal32() ? QVariant(PlistValue::narrowToFloat(object.toReal())) : QVariant(object.toReal());
    case PlistValue::Type::Date: {
        QDateTime when;
        if (!PlistValue::referenceSecondsToDateTime(object.dateValue(), &when)) {
            failWithError(QStringLiteral("date out of range"));
            return {};
        }
        return when;
    }
    case PlistValue::Type::Dictionary: break;
    default:
        failWithError(QStringLiteral("object %1 is of an unknown kind").arg(uid));
        return {};
    }

    const PlistValue *classRef = object.find(QStringLiteral("$class"));
    if (!classRef || classRef->type() != PlistValue::Type::Uid || classRef->uidValue() == 0
        || classRef->uidValue() >= m_objects.size()) {
        failWithError(QStringLiteral("object %1 has no valid class").arg(uid));
        return {};
    }
    // The class record must be a dictionary with a string `$classname`, whereas `$classes` is
    // optional and its non-strings are skipped.
    const PlistValue &record = m_objects[classRef->uidValue()];
    const PlistValue *className = record.find(QStringLiteral("$classname"));
    if (record.type() != PlistValue::Type::Dictionary || !className || className->type() != PlistValue::Type::String) {
        failWithError(QStringLiteral("object %1 has a damaged class record").arg(uid));
        return {};
    }
    // The class name comes first, then each distinct `$classes` entry in order. For example, a
    // `$classname` of NSMutableArray with `$classes` [NSMutableArray, NSArray, NSObject] gives the
    // chain NSMutableArray, NSArray, NSObject.
    QStringList chain{className->stringValue()};
    const PlistValue classes = record.value(QStringLiteral("$classes"));
    for (const PlistValue &c : classes.items()) {
        if (c.type() == PlistValue::Type::String && !chain.contains(c.stringValue()))
            chain.append(c.stringValue());
    }

    // The frame makes this object's keys the ones the decode…ForKey calls read while its decoder
    // runs; it is pushed only around that call and popped on every path out of it.
    Frame frame{object, QString(), chain};
    // The archived class first, then its base classes: the first one this
    // program knows decodes the object.
    for (const QString &archivedName : chain) {
        const QString name = mappedClassName(archivedName);
        frame.className = name;

        // A registered factory wins over the built-in kinds below for the same name, since each
        // name in the chain tries the factory first.
        if (auto factory = KeyedClassRegistry::shared().factoryForClassName(name)) {
            std::shared_ptr<Coding> instance = factory();
            if (!instance) {
                failWithError(QStringLiteral("could not create an object of class %1").arg(name));
                return {};
            }
            m_frames.push_back(frame);
            // Exceptions from the class's own decode are turned into the kept error, so a failing
            // decoder cannot leave an extra frame on the stack.
            try {
                instance->decode(*this);
            } catch (const std::bad_alloc &) {
                failForMemory();
            } catch (const std::exception &e) {
                failWithError(QStringLiteral("decoding %1 failed: %2").arg(name, QString::fromLocal8Bit(e.what())));
            } catch (...) {
                failWithError(QStringLiteral("decoding %1 failed").arg(name));
            }
            m_frames.pop_back();
            // The object is returned only when neither its decode nor anything it decoded failed.
            return hasError() ? QVariant() : QVariant::fromValue(instance);
        }

        if (isOneOf(name, {"NSString", "NSMutableString"})) {
            const PlistValue s = object.value(QStringLiteral("NS.string"));
            if (s.type() != PlistValue::Type::String) {
                failWithError(QStringLiteral("damaged string object %1").arg(uid));
                return {};
            }
            return s.stringValue();
        }
        if (isOneOf(name, {"NSData", "NSMutableData"})) {
            const PlistValue d = object.value(QStringLiteral("NS.data"));
            if (d.type() != PlistValue::Type::Data) {
                failWithError(QStringLiteral("damaged data object %1").arg(uid));
                return {};
            }
            return d.dataValue();
        }
        // Arrays, sets and ordered sets all decode to a list in stored order, and no duplicates
        // are removed.
        if (isOneOf(name, {"NSArray", "NSMutableArray", "NSSet", "NSMutableSet", "NSOrderedSet", "NSMutableOrderedSet"})) {
            const PlistValue refs = object.value(QStringLiteral("NS.objects"));
            if (refs.type() != PlistValue::Type::Array) {
                failWithError(QStringLiteral("damaged array object %1").arg(uid));
                return {};
            }
            QVariantList items;
            items.reserve(refs.items().size());
            m_frames.push_back(frame);
            for (const PlistValue &ref : refs.items()) {
                if (ref.type() != PlistValue::Type::Uid) {
                    failWithError(QStringLiteral("damaged array object %1").arg(uid));
                    break;
                }
                items.append(decodeUid(ref.uidValue()));
                if (hasError())
                    break;
            }
            m_frames.pop_back();
            return hasError() ? QVariant() : QVariant(items);
        }
        if (isOneOf(name, {"NSDictionary", "NSMutableDictionary"})) {
            const PlistValue keys = object.value(QStringLiteral("NS.keys"));
            const PlistValue values = object.value(QStringLiteral("NS.objects"));
            if (keys.type() != PlistValue::Type::Array || values.type() != PlistValue::Type::Array
                || keys.items().size() != values.items().size()) {
                failWithError(QStringLiteral("damaged dictionary object %1").arg(uid));
                return {};
            }
            QVariantMap map;
            m_frames.push_back(frame);
            // The loop test stops at the first failure, including one raised while decoding the
            // previous value.
            for (qsizetype i = 0; i < keys.items().size() && !hasError(); ++i) {
                const PlistValue &k = keys.items()[i];
                const PlistValue &v = values.items()[i];
                if (k.type() != PlistValue::Type::Uid || v.type() != PlistValue::Type::Uid) {
                    failWithError(QStringLiteral("damaged dictionary object %1").arg(uid));
                    break;
                }
                const QVariant key = decodeUid(k.uidValue());
                if (hasError())
                    break;
                if (key.typeId() != QMetaType::QString) {
                    failWithError(QStringLiteral("dictionary %1 has a key that is not a string").arg(uid));
                    break;
                }
                const QVariant value = decodeUid(v.uidValue());
                // QVariantMap::insert replaces, so a key that is repeated keeps its last value.
                map.insert(key.toString(), value);
            }
            m_frames.pop_back();
            return hasError() ? QVariant() : QVariant(map);
        }
        if (name == QLatin1String("NSDate")) {
            const PlistValue t = object.value(QStringLiteral("NS.time"));
            if (!t.isNumber()) {
                failWithError(QStringLiteral("damaged date object %1").arg(uid));
                return {};
            }
            QDateTime when;
            if (!PlistValue::referenceSecondsToDateTime(t.toReal(), &when)) {
                failWithError(QStringLiteral("date out of range"));
                return {};
            }
            return when;
        }
        // An archived null decodes to an invalid QVariant, the same value a null reference gives.
        if (name == QLatin1String("NSNull"))
            return {};
        if (auto codec = KeyedClassRegistry::shared().codecForClassName(name)) {
            m_frames.push_back(frame);
            QVariant v;
            try {
                v = codec->decode(*this);
            } catch (const std::bad_alloc &) {
                failForMemory();
            } catch (...) {
                failWithError(QStringLiteral("decoding %1 failed").arg(name));
            }
            m_frames.pop_back();
            return hasError() ? QVariant() : v;
        }
    }
    // Reached when no name in the whole chain has a decoder; the message names the archived class,
    // not a mapped one.
    failWithError(QStringLiteral("cannot decode an object of class %1").arg(chain.first()));
    return {};
}

// The class mapping applies only to this one read and sits on top of the global map copied in the
// constructor.
Result<QVariant> KeyedUnarchiver::unarchiveTopLevelObjectWithData(const QByteArray &data, const QString &key,
                                                                  const QHash<QString, QString> &classForArchivedName)
{
    KeyedUnarchiver unarchiver(data);
    for (auto it = classForArchivedName.constBegin(); it != classForArchivedName.constEnd(); ++it)
        unarchiver.setClass(it.value(), it.key());
    QVariant object = unarchiver.decodeObjectForKey(key);
    // Called before the error check, so a failure found while finishing is reported too.
    unarchiver.finishDecoding();
    if (unarchiver.hasError())
        return unarchiver.error();
    // A missing key decodes to an empty value without any failure, so this test tells it apart
    // from a key whose reference is the null object, which succeeds with an empty QVariant.
    if (!unarchiver.containsValueForKey(key))
        return describedError(QStringLiteral("The archive holds no object under \"%1\".").arg(key));
    return object;
}

} // namespace platform
