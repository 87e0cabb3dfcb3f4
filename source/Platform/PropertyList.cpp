#include "Platform/PropertyList.h"

namespace Platform {
PropertyList::PropertyList() : mType(Type::Dictionary) {}
PropertyList PropertyList::MakeDictionary() { return PropertyList(); }
PropertyList PropertyList::MakeArray() { PropertyList p; p.mType = Type::Array; return p; }
PropertyList PropertyList::MakeString(const std::string& s) { PropertyList p; p.mType = Type::String; p.mString = s; return p; }
PropertyList PropertyList::MakeInteger(long long v) { PropertyList p; p.mType = Type::Integer; p.mInteger = v; return p; }
PropertyList PropertyList::MakeReal(double v) { PropertyList p; p.mType = Type::Real; p.mReal = v; return p; }
PropertyList PropertyList::MakeBoolean(bool v) { PropertyList p; p.mType = Type::Boolean; p.mInteger = v; return p; }
PropertyList PropertyList::MakeDate(long long v) { PropertyList p; p.mType = Type::Date; p.mInteger = v; return p; }
PropertyList PropertyList::MakeData(const std::vector<unsigned char>& b) { PropertyList p; p.mType = Type::Data; p.mData = b; return p; }
const std::string& PropertyList::StringValue() const { return mString; }
long long PropertyList::IntegerValue() const { return mInteger; }
double PropertyList::RealValue() const { return mReal; }
bool PropertyList::BooleanValue() const { return mInteger != 0; }
long long PropertyList::DateValue() const { return mInteger; }
const std::vector<unsigned char>& PropertyList::DataValue() const { return mData; }
const PropertyList* PropertyList::Find(const std::string&) const { return nullptr; }
PropertyList* PropertyList::Find(const std::string&) { return nullptr; }
void PropertyList::Set(const std::string&, const PropertyList&) {}
bool PropertyList::Remove(const std::string&) { return false; }
void PropertyList::Append(const PropertyList&) {}
bool PropertyList::operator==(const PropertyList&) const { return false; }
bool ParsePropertyListXML(const std::string&, PropertyList&) { return false; }
bool FormatPropertyListXML(const PropertyList&, std::string&) { return false; }
}  // namespace Platform
