// The program's side of the page's calls: a publisher owns a table of named methods and answers
// calls by name or by id; a group merges publishers behind the same interface and is what a
// window hosting a page holds. Main thread only; nothing here takes a lock.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class JSMethodPublisherInterface {
public:
    virtual ~JSMethodPublisherInterface() = default;
    // Every callable name with its id.
    virtual std::map<std::string, unsigned int> GetAllMethods() = 0;
    // True when the method ran and returned (result then holds its text); false for an unknown
    // name or id, or a method that threw (result untouched).
    virtual bool InvokeMethodByName(const std::string& name, const std::vector<std::string>& args,
                                    std::string& result) = 0;
    virtual bool InvokeMethodByID(unsigned int id, const std::vector<std::string>& args, std::string& result) = 0;
};

// Base of a concrete publisher T, whose constructor registers T's methods.
template <typename T>
class JSMethodPublisher : public JSMethodPublisherInterface {
public:
    typedef std::string (T::*Method)(const std::vector<std::string>&);

    JSMethodPublisher() = default;

    // A method's id is its position in registration order. Registering a name again makes the
    // name reach the newer method; the older stays reachable by its id.
    void RegisterJSMemberMethod(const std::string& name, Method method) {
        mMethods.push_back(std::make_pair(name, method));
        mMethodIndex[name] = static_cast<unsigned int>(mMethods.size() - 1);
    }

    std::map<std::string, unsigned int> GetAllMethods() override { return mMethodIndex; }

    bool InvokeMethodByName(const std::string& name, const std::vector<std::string>& args,
                            std::string& result) override {
        std::map<std::string, unsigned int>::const_iterator found = mMethodIndex.find(name);
        if (found == mMethodIndex.end()) return false;
        return InvokeMethodByID(found->second, args, result);
    }

    bool InvokeMethodByID(unsigned int id, const std::vector<std::string>& args, std::string& result) override {
        if (id >= mMethods.size()) return false;
        // Whatever a method lets through ends here: the page then gets null, never a crash.
        try {
            std::string answer = (static_cast<T*>(this)->*(mMethods[id].second))(args);
            result = answer;
            return true;
        } catch (...) {
            return false;
        }
    }

protected:
    std::vector<std::pair<std::string, Method>> mMethods;
    std::map<std::string, unsigned int> mMethodIndex;
};

// Several publishers behind one interface. Does not own them: they must outlive the group.
class JSMethodPublisherGroup : public JSMethodPublisherInterface {
public:
    // Registers each publisher in the vector's order.
    explicit JSMethodPublisherGroup(std::vector<JSMethodPublisherInterface*>& publishers);

    // Takes the publisher's names in sorted order; a name published before reaches this
    // publisher from now on.
    void RegisterPublisher(JSMethodPublisherInterface* publisher);

    std::map<std::string, unsigned int> GetAllMethods() override;
    bool InvokeMethodByName(const std::string& name, const std::vector<std::string>& args,
                            std::string& result) override;
    bool InvokeMethodByID(unsigned int id, const std::vector<std::string>& args, std::string& result) override;

private:
    std::vector<std::pair<std::string, std::pair<JSMethodPublisherInterface*, unsigned int>>> mMethods;
    std::map<std::string, unsigned int> mMethodIndex;
};
