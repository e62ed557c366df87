// How a model is stored: where it comes from (assets manager, package name, source file), its
// binary copy and texture bitmaps streamed with the form, and its keys in a model definition.
#include <exception>

#include "assets/Vexaris.AssetsManager.h"
#include "materials/Vexaris.Material.Default.h"
#include "models/Vexaris.Animation.h"
#include "models/Vexaris.KMD.Exporter.h"
#include "models/Vexaris.Loader.h"
#include "models/Vexaris.Model.h"
#include "models/Vexaris.Utils.Dialogs.h"
#include "rtl/Exceptions.h"
#include "scene/Vexaris.Utils.Duplication.h"
#include "ui/Bitmap.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

namespace {

// Copies all of ASource (from its start) into ADest, emptied first, in steps of 1 MiB.
void CopyAll(TStream& ASource, TMemoryStream& ADest) {
  // ADest must not be the same stream as ASource: it is emptied before anything is read. ASource
  // is left wherever the copy ended, so a caller that cares has to restore its position.
  ADest.Clear();
  const std::int64_t LSize = ASource.Size();
  ASource.SetPosition(0);
  // Skipped for an empty source, since a count of 0 is no plain "copy nothing": the duplication
  // code passes 0 to take over a whole stream.
  if (LSize > 0) ADest.CopyFrom(&ASource, LSize, std::int64_t(1) << 20);
  ADest.SetPosition(0);
}

// A copy of ACache whose entries own their bitmaps: what a loader takes over from it never
// reaches the model's own cache.
std::unique_ptr<TVexarisBitmapCache> OwnedCopy(const TVexarisBitmapCache* ACache, TPersistent* AOwner) {
  // A null ACache gives an empty cache, not null, so callers can use the result without a check.
  auto R = std::make_unique<TVexarisBitmapCache>(AOwner);
  if (!ACache) return R;
  for (int I = 0; I < ACache->Count(); ++I) {
    const TVexarisBitmapCacheEntry* S = ACache->Items(I);
    TVexarisBitmapCacheEntry* E = R->Add();
    E->Filename = S->Filename;
    // An entry without a bitmap still keeps its filename in the copy.
    if (S->Bitmap()) E->SetBitmap(S->Bitmap());
  }
  return R;
}

// Only the message text survives: the original exception type is replaced by Exception, so callers
// cannot catch by the inner type.
[[noreturn]] void RaiseWithPrefix(const char* APrefix, const std::exception& E) {
  throw Exception(std::string(APrefix) + E.what());
}

}  // namespace

// ---- Assets manager, package and source ------------------------------------------------------

TVexarisAssetsPackage* TVexarisModel::GetPackage() {
  // The definition's package takes precedence over FPackageName; the lookup by name runs only
  // while the definition has none.
  if (TModelDef* D = ModelDef(); D && D->Package) {
    if (auto* P = dynamic_cast<TVexarisAssetsPackage*>(D->Package)) FPackage = P;
  }
  // A package is no component and sends no notice when it goes: a named one is looked up anew.
  if (FAssetsManager && !FPackageName.empty() && !(ModelDef() && ModelDef()->Package))
    FPackage = FAssetsManager->GetPackage(FPackageName);
  return FPackage;
}

void TVexarisModel::ReloadFromPackage() {
  TVexarisAssetsPackage* P = GetPackage();
  // Passing FSource to SetSource makes the new value equal to the old one, so the binary copy and
  // texture cache survive the reload. With a package but no source, neither branch runs and the
  // model stays as it is.
  if (FAssetsManager && P && !FSource.empty()) {
    SetSource(FSource);
  } else if (!P && !(FPackageName.empty() && HasBinaryData())) {
    // A model loaded from its own binary copy names no package: it has nothing to lose here.
    Clear();
  }
}

void TVexarisModel::SetAssetsManager(TVexarisAssetsManager* AValue) {
  // Taking the manager away also forgets the package and empties the model, but FSource is kept.
  if (FAssetsManager && !AValue) {
    FAssetsManager->RemoveFreeNotification(this);
    FAssetsManager = nullptr;
    FPackageName.clear();
    FPackage = nullptr;
    Clear();
    return;
  }
  // The cached package came from the old manager, so it is dropped before the switch. The free
  // notification moves along, so the model hears when the new manager is destroyed. Setting the
  // same manager again skips this but still reloads.
  if (AValue != FAssetsManager) {
    FPackage = nullptr;
    if (FAssetsManager) FAssetsManager->RemoveFreeNotification(this);
    if (AValue) AValue->FreeNotification(this);
  }
  FAssetsManager = AValue;
  ReloadFromPackage();
}

void TVexarisModel::SetPackageName(const std::string& AValue) {
  // Going from a name to no name empties the model without trying FSource as a file. Setting an
  // empty name over an empty one falls through to ReloadFromPackage instead.
  if (!FPackageName.empty() && AValue.empty()) {
    FPackage = nullptr;
    FPackageName.clear();
    Clear();
    return;
  }
  FPackage = nullptr;
  FPackageName = AValue;
  ReloadFromPackage();
}

void TVexarisModel::SetSource(const std::string& AValue) {
  Clear();
  // A stored copy belongs to one source. Going from "a.kmd" to "b.kmd" drops it, else the branch
  // below would load the old bytes under the new name; setting "a.kmd" again keeps it and reloads
  // from it.
  if (AValue != FSource) {
    FBinaryData.reset();
    FTextureCache.reset();
  }
  FSource = AValue;
  // Without a package name the binary copy wins over the file, which is opened only when there is
  // no copy.
  if (FPackageName.empty()) {
    if (HasBinaryData()) {
      LoadFromBinaryData();
      return;
    }
    // While a form is being read the file is not opened: the BinaryData handler in
    // DefineProperties loads the model from the streamed bytes.
    if (ComponentState().Contains(csReading) || FSource.empty()) return;
    TVexarisLoadOptions LOptions = TVexarisLoadOptions::Create(FSource, TAnimationCachingFlags{}, nullptr, nullptr, nullptr);
    LOptions.FileInfo.StrictFilename = true;
    // The windows only where a display shows them: headless, nobody could answer them.
    const bool LWindows = DialogsCanShow();
    if (LWindows && ComponentState().Contains(csDesigning)) LOptions = TLoadOptionsForm::Execute(LOptions);
    // The error is carried out of the callback and raised only after the progress window's Open
    // has returned, instead of being thrown through the window's code.
    std::exception_ptr LError;
    const auto LLoad = [&] {
      try {
        LoadFromFile(LOptions);
      } catch (const std::exception&) {
        LError = std::current_exception();
      }
    };
    if (LWindows) TProgressForm::Open("Loading model ...", [&](TProgressForm*) { LLoad(); });
    else LLoad();
    if (LError) {
      try {
        std::rethrow_exception(LError);
      } catch (const std::exception& E) {
        RaiseWithPrefix("Failed to load model data: ", E);
      }
    }
    if (!ModelDef()) return;
    try {
      UpdateBinaryData();
    } catch (const std::exception& E) {
      // The model stays loaded; only its stored copy is missing.
      FBinaryData.reset();
      RaiseWithPrefix("Failed to store model data in binary storage: ", E);
    }
    return;
  }
  // Without a manager the source is only remembered; SetAssetsManager later gets here again
  // through ReloadFromPackage.
  if (!FAssetsManager || FSource.empty()) return;
  TVexarisAssetsPackage* P = GetPackage();
  if (!P) return;
  TVexarisLoadOptions LOptions = TVexarisLoadOptions::Create(FSource, TAnimationCachingFlags{}, P, nullptr);
  LOptions.FileInfo.StrictFilename = true;
  // The asset is looked up as .kmd whatever extension FSource has. Unlike the file path above,
  // this one makes no binary copy, and errors leave without a prefix.
  LOptions.FileInfo.Ext = ".kmd";
  LOptions.Asset = TVexarisLoader::FindExistingAssetInPackage(LOptions);
  LoadFromFile(LOptions);
}

// ---- The binary copy -------------------------------------------------------------------------

void TVexarisModel::SetBinaryData(TStream* AStream) {
  if (!FBinaryData) FBinaryData = std::make_unique<TMemoryStream>();
  FBinaryData->Clear();
  // A null or empty stream leaves an empty FBinaryData object, not a null one, and does not clear
  // the loaded model.
  if (AStream && AStream->Size() > 0) {
    const std::int64_t LPosition = AStream->Position();
    CopyAll(*AStream, *FBinaryData);
    AStream->SetPosition(LPosition);
    if (!FSource.empty()) LoadFromBinaryData();
  }
}

void TVexarisModel::LoadFromBinaryData() {
  // The model is emptied even when there is no binary copy to load.
  Clear();
  if (!HasBinaryData()) return;
  FBinaryData->SetPosition(0);
  TVexarisLoadOptions LOptions = TVexarisLoadOptions::Create(FSource, ".kmd", nullptr, nullptr);
  std::unique_ptr<TVexarisBitmapCache> LCache = OwnedCopy(FTextureCache.get(), nullptr);
  // LOptions holds a bare pointer, so LCache must live until LoadFromStream has returned.
  LOptions.BitmapCache = LCache.get();
  LoadFromStream(FBinaryData.get(), LOptions);
  FBinaryData->SetPosition(0);
}

void TVexarisModel::UpdateBinaryData() {
  TModelDef* D = ModelDef();
  if (!D) return;
  // The definition's texture assets keep their bitmaps; the cache takes copies of its own.
  TVexarisBitmapCache LRefs(nullptr);
  D->RequestBitmapCache(&LRefs);
  std::unique_ptr<TVexarisBitmapCache> LCache = OwnedCopy(&LRefs, this);
  auto LData = std::make_unique<TMemoryStream>();
  TVexarisKMDExporter LExporter;
  LExporter.SetFormat(TVexarisKMDFormat::BSONFormat);
  LExporter.SetBeautified(false);
  LExporter.SetZipped(true);
  LExporter.SaveToStream(D, LData.get());
  LData->SetPosition(0);
  // Both members are replaced only after the export has succeeded; if it throws, the previous copy
  // and cache are still in place.
  FTextureCache = std::move(LCache);
  FBinaryData = std::move(LData);
}

// ---- Form streaming --------------------------------------------------------------------------

void TVexarisModel::WriteTextureCache(TWriter& AWriter) const {
  // Needs a non-null FTextureCache, which the condition in DefineProperties provides.
  TFormValue V;
  V.Kind = TFormValue::TKind::Collection;
  for (int I = 0; I < FTextureCache->Count(); ++I) {
    const TVexarisBitmapCacheEntry* E = FTextureCache->Items(I);
    std::vector<TFormProperty>& LItem = V.Collection.emplace_back();
    TFormValue LName;
    LName.Kind = TFormValue::TKind::String;
    LName.Text = E->Filename;
    LItem.push_back({"Filename", std::move(LName)});
    // An entry with no picture is written with its Filename alone and comes back as an entry
    // without a bitmap.
    if (E->Bitmap() && !E->Bitmap()->IsEmpty()) {
      TFormValue LBits;
      LBits.Kind = TFormValue::TKind::Binary;
      LBits.Bytes = E->Bitmap()->SaveToBytes(".png");
      LItem.push_back({"Bitmap", std::move(LBits)});
    }
  }
  AWriter.WriteValue(std::move(V));
}

void TVexarisModel::ReadTextureCache(TReader& AReader) {
  const TFormValue& V = AReader.ReadValue();
  if (V.Kind != TFormValue::TKind::Collection) throw EReadError("Invalid property value");
  // Filled aside and moved in at the end, so an unknown property or a wrong kind throws without
  // disturbing the current cache.
  auto LCache = std::make_unique<TVexarisBitmapCache>(this);
  for (const auto& LItem : V.Collection) {
    TVexarisBitmapCacheEntry* E = LCache->Add();
    for (const TFormProperty& P : LItem) {
      if (P.Name == "Filename" && P.Value.Kind == TFormValue::TKind::String) {
        E->Filename = P.Value.Text;
      } else if (P.Name == "Bitmap" && P.Value.Kind == TFormValue::TKind::Binary) {
        TBitmap B;
        B.LoadFromBytes(P.Value.Bytes);
        E->SetBitmap(&B);
      } else {
        throw EReadError("Property " + P.Name + " does not exist");
      }
    }
  }
  FTextureCache = std::move(LCache);
}

void TVexarisModel::DefineProperties(TFiler& AFiler) {
  TVexarisMesh::DefineProperties(AFiler);
  // TextureCache has to come before BinaryData: properties are read in the order they were stored,
  // and the BinaryData handler loads the model at once, using the texture cache read by then.
  AFiler.DefineProperty(
      "TextureCache", [this](TReader& R) { ReadTextureCache(R); },
      [this](TWriter& W) { WriteTextureCache(W); }, FTextureCache != nullptr);
  AFiler.DefineBinaryProperty(
      "BinaryData",
      [this](TStream& S) {
        if (!FBinaryData) FBinaryData = std::make_unique<TMemoryStream>();
        CopyAll(S, *FBinaryData);
        LoadFromBinaryData();
      },
      [this](TStream& S) {
        FBinaryData->SetPosition(0);
        S.CopyFrom(FBinaryData.get(), FBinaryData->Size());
        FBinaryData->SetPosition(0);
      },
      FBinaryData != nullptr);
}

// ---- Definition keys -------------------------------------------------------------------------

void TVexarisModel::StoreToDefinition(TCustomDef* ADef) {
  auto* D = dynamic_cast<TModelDef*>(ADef);
  // Checked before the base class writes, so a wrong definition type is left unchanged.
  if (!D) throw EInvalidCast("Invalid class typecast");
  TVexarisMesh::StoreToDefinition(ADef);
  if (FTextureCache) {
    // The definition takes copies: the model's cache keeps owning its bitmaps.
    std::unique_ptr<TVexarisBitmapCache> LCopy = OwnedCopy(FTextureCache.get(), nullptr);
    D->ApplyBitmapCache(LCopy.get());
  }
  TProperties& P = D->Properties();
  P.AddOrSetValue("Wireframe", TValue::From(FWireframe));
  // Another kind of material writes neither key, so loading the definition does not bring it back.
  if (auto* M = dynamic_cast<TVexarisDefaultMaterialSource*>(FWireframeMat)) {
    // The model's own colour material has no owner; a default material source is its child.
    P.AddOrSetValue("WireframeMaterial", TValue::From(std::string(M->Owner() ? "Default" : "Color")));
    P.AddOrSetValue("WireframeColor", TValue::From(M->DiffuseF()));
  }
  P.AddOrSetValue("ShowJoints", TValue::From(ShowJoints()));
  P.AddOrSetValue("JointsColor", TValue::From(TAlphaColorF::Create(JointsColor())));
  if (FAnimationManager) P.AddOrSetValue("AnimationManager", TValue::From(FAnimationManager->Name()));
  P.AddOrSetValue("CurrentAnimation", TValue::From(GetCurrentAnimation()));
  // Only the manager's name is stored; loading has to find the component again through the model's
  // owner.
  if (FAssetsManager) P.AddOrSetValue("AssetsManager", TValue::From(FAssetsManager->Name()));
  P.AddOrSetValue("PackageName", TValue::From(FPackageName));
  P.AddOrSetValue("Source", TValue::From(FSource));
}

void TVexarisModel::LoadPropertiesFromDefinition(TTransformDef* ADef) {
  auto* D = dynamic_cast<TModelDef*>(ADef);
  if (!D) throw EInvalidCast("Invalid class typecast");
  TVexarisMesh::LoadPropertiesFromDefinition(ADef);
  // The old material goes first, so a definition without wireframe keys does not keep the previous
  // one.
  FreeWireframeMaterial();
  const TProperties& P = D->Properties();
  P.Apply("Wireframe", [&](const TValue& V) { FWireframe = V.AsType<bool>(); });
  if (FWireframe) P.Apply("WireframeMaterial", [&](const TValue& V) {
    const std::string LKind = V.AsType<std::string>();
    if (LKind == "Color") {
      InitWireframeMaterial();
      P.Apply("WireframeColor", [&](const TValue& C) {
        // The cast relies on InitWireframeMaterial having just created the model's own colour
        // material.
        static_cast<TVexarisDefaultMaterialSource*>(FWireframeMat)->SetColor(C.AsType<TAlphaColorF>().ToAlphaColor());
      });
    } else if (LKind == "Default") {
      // Owned by the model, which is what makes StoreToDefinition write "Default" again rather
      // than "Color".
      auto* M = new TVexarisDefaultMaterialSource(this);
      SetWireframeMaterial(M);
      P.Apply("WireframeColor", [&](const TValue& C) { M->SetColor(C.AsType<TAlphaColorF>().ToAlphaColor()); });
    }
  });
  P.Apply("ShowJoints", [&](const TValue& V) { SetShowJoints(V.AsType<bool>()); });
  P.Apply("JointsColor", [&](const TValue& V) { SetJointsColor(V.AsType<TAlphaColorF>().ToAlphaColor()); });
  if (!FAssetsManager) P.Apply("AssetsManager", [&](const TValue& V) {
    // Without an owner there is nothing to search: the key is ignored.
    if (TComponent* LOwner = Owner()) {
      TComponent* M = LOwner->FindComponent(V.AsType<std::string>());
      // When the stored name finds no assets manager, a component of exactly that class under the
      // owner is taken instead.
      if (!dynamic_cast<TVexarisAssetsManager*>(M))
        M = FindComponentByExactClass(LOwner, typeid(TVexarisAssetsManager));
      if (auto* AM = dynamic_cast<TVexarisAssetsManager*>(M)) SetAssetsManager(AM);
    }
  });
  // Written straight to the fields: SetPackageName and SetSource would clear the model and start
  // another load.
  P.Apply("PackageName", [&](const TValue& V) { FPackageName = V.AsType<std::string>(); });
  P.Apply("Source", [&](const TValue& V) { FSource = V.AsType<std::string>(); });
  P.Apply("CurrentAnimation", [&](const TValue& V) { SetCurrentAnimation(V.AsType<std::string>()); });
}

}  // namespace Vexaris
