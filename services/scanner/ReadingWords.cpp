#include "services/scanner/ReadingWords.h"

namespace gw::scanner {

namespace {

// The words behind the findings read from a page's text and fields, in the languages most used
// on the web: English, Spanish, German, Japanese, French, Portuguese, Russian, Italian, Dutch,
// Polish, Turkish, Chinese, Vietnamese, Korean, Indonesian, Persian and Arabic. An entry matches
// without regard to case, accents, or the spaces and dashes between its words; "*" stands for
// the rest of a word (an ending or a particle). Entries in languages written with spaces match
// whole words only. What names a wallet's secret is read in every language, whatever the page
// says it is written in; only words that are ordinary words of another language (a seed, a count
// word, a "not") are read in the page's own language, judged from its text, and in English.
constexpr const char* words = R"JS(const words = {
    // What a page calls a wallet's recovery phrase, in its text or in a field's name.
    phrase: {
      en: ["recovery phrase", "seed phrase", "secret phrase", "mnemonic*", "backup phrase", "wallet phrase", "recovery words",
           "seed words", "secret words", "backup words", "wallet words", "passphrase words"],
      es: ["frase de recuperacion", "frase semilla", "frase secreta", "frase de respaldo", "frase de seguridad",
           "palabras de recuperacion", "palabras semilla", "palabras secretas", "frase mnemotecnica", "mnemonic*"],
      de: ["wiederherstellungsphrase*", "wiederherstellungswort*", "geheime phrase", "geheimphrase*", "mnemonische phrase",
           "sicherungsphrase*", "seed phrase*", "seed wort*", "wallet phrase*", "backup phrase*"],
      ja: ["リカバリーフレーズ", "シードフレーズ", "復元フレーズ", "復元用フレーズ", "ニーモニック", "バックアップフレーズ",
           "リカバリーワード", "秘密のフレーズ", "シークレットフレーズ"],
      fr: ["phrase de recuperation", "phrase secrete", "phrase mnemonique", "phrase de sauvegarde", "phrase de restauration",
           "phrase graine", "mots de recuperation", "mots secrets", "phrase seed"],
      pt: ["frase de recuperacao", "frase secreta", "frase semente", "frase de backup", "frase mnemonica",
           "palavras de recuperacao", "palavras secretas", "frase seed"],
      ru: ["фраз* восстановлени*", "секретн* фраз*", "сид фраз*", "мнемоническ* фраз*", "слов* восстановлени*",
           "резервн* фраз*", "кодов* фраз*"],
      it: ["frase di recupero", "frase segreta", "frase seed", "frase mnemonica", "frase di backup", "parole di recupero",
           "parole segrete"],
      nl: ["herstelzin*", "herstelfrase*", "herstelwoorden", "geheime zin*", "seed zin*", "back up zin*"],
      pl: ["fraz* odzyskiwania", "fraz* seed", "sekretn* fraz*", "fraz* mnemoniczn*", "slow* odzyskiwania", "fraz* zapasow*"],
      tr: ["kurtarma ifade*", "gizli ifade*", "tohum ifade*", "seed ifade*", "animsatici ifade*", "kurtarma kelime*",
           "gizli kelime*", "yedekleme ifade*"],
      zh: ["助记词", "助記詞", "恢复短语", "恢復短語", "种子短语", "種子短語", "助记短语", "恢复词", "恢復詞", "秘密短语", "備份短語", "备份短语"],
      vi: ["cum tu khoi phuc", "cum tu bi mat", "cum tu hat giong", "cum tu ghi nho", "cum tu seed", "tu khoi phuc"],
      ko: ["복구 문구*", "시드 문구*", "비밀 문구*", "복구 구문*", "시드 구문*", "니모닉*", "백업 문구*", "복구 단어*"],
      id: ["frasa pemulihan", "frasa rahasia", "frasa benih", "frasa seed", "kata pemulihan", "kata rahasia", "frasa cadangan"],
      fa: ["عبارت بازیابی", "عبارت بذر", "عبارت مخفی", "کلمات بازیابی"],
      ar: ["عبارة الاسترداد", "عبارة الاسترجاع", "العبارة السرية", "عبارة سرية", "عبارة البذور", "كلمات الاسترداد",
           "العبارة الاولية", "عبارة الاستعادة"],
    },
    // What follows a wallet's word count (12, 15, 18, 21 or 24) in a page that asks for its words;
    // those in `countedOwn` are ordinary words elsewhere ("12 slow" cookers, "12 kata" of karate)
    // and are read only in their own language's pages.
    counted: {
      en: ["word", "words"], es: ["palabras"], de: ["worter", "wort", "wortern"], ja: ["語", "単語", "個の単語", "つの単語"],
      fr: ["mots"], pt: ["palavras"], ru: ["слов*"], nl: ["woord*"], tr: ["kelime*", "sozcuk*"],
      zh: ["个单词", "個單詞", "个词", "個詞", "个助记词", "個助記詞"], ko: ["단어*", "개의 단어*"], fa: ["کلمه*"], ar: ["كلمة", "كلمات"],
    },
    countedOwn: {it: ["parole"], pl: ["slow*"], vi: ["tu"], id: ["kata"]},
    // What names a wallet, beside which a count of words asks for its words.
    wallet: {
      en: ["wallet*", "crypto*", "bitcoin*", "ethereum*", "metamask", "blockchain*"], es: ["billetera*", "cartera*", "monedero*"],
      de: ["geldborse*", "brieftasche*"], ja: ["ウォレット", "財布"], fr: ["portefeuille*"], pt: ["carteira*"], ru: ["кошел*"],
      it: ["portafogli*"], nl: ["portemonnee*"], pl: ["portfel*"], tr: ["cuzdan*"], zh: ["钱包", "錢包"],
      vi: ["vi tien", "vi đien tu", "vi crypto"], ko: ["지갑"], id: ["dompet*"], fa: ["کیف پول"], ar: ["محفظة", "المحفظة", "محفظتك"],
    },
    // A warning never to give the phrase away: a word of refusal (`never`) beside a verb of giving
    // or asking (`give`), either first.
    never: {
      en: ["never", "not", "don t", "do not", "won t", "no one", "nobody", "no"], es: ["nunca", "jamas", "no", "nadie"],
      de: ["nie", "niemals", "nicht", "niemand*", "kein*"], fr: ["jamais", "ne", "n", "personne"], pt: ["nunca", "jamais", "nao", "ninguem"],
      it: ["mai", "non", "nessuno"], nl: ["nooit", "niet", "niemand"], pl: ["nigdy", "nie", "nikomu", "nikt"],
      ru: ["никогда", "не", "никому", "никто"], tr: ["asla", "hicbir", "kimse*", "paylasma*", "istemey*", "vermey*"],
      ja: ["決して", "絶対に", "ないで", "ません"], zh: ["不要", "切勿", "绝不", "絕不", "永远不会", "永遠不會", "请勿", "請勿", "不会", "不會"],
      ko: ["절대", "마세요", "마십시오", "않"], vi: ["khong bao gio", "đung", "khong"], id: ["jangan", "tidak", "tak"],
      fa: ["هرگز", "نباید", "ندهید", "نگذارید"], ar: ["لا", "لن", "ابدا"],
    },
    give: {
      en: ["ask*", "share*", "sharing", "give*", "gave", "tell*", "told", "reveal*", "disclos*", "request*"],
      es: ["compart*", "pedi*", "pide*", "solicit*", "revel*", "des", "dar", "dig*"],
      de: ["teil*", "frag*", "weiter*", "geb*", "gib*", "verrat*", "verlang*", "anfrag*"],
      fr: ["partag*", "demand*", "communiqu*", "donn*", "divulg*", "revel*"],
      pt: ["compartilh*", "partilh*", "ped*", "solicit*", "revel*", "dar", "forne*"],
      it: ["condivid*", "chied*", "rivel*", "dar*", "comunic*"], nl: ["deel", "delen", "deelt", "vrag*", "vraagt", "geef", "geven"],
      pl: ["udostepni*", "podawa*", "prosi*", "popros*", "ujawnia*", "przekaz*"],
      ru: ["сообща*", "переда*", "делит*", "делиться", "попрос*", "запрос*", "раскрыва*", "спрашива*", "показыва*"],
      tr: ["paylas*", "iste*", "ver*"], ja: ["共有", "教え", "求め", "尋ね", "聞", "伝え", "渡"],
      zh: ["分享", "透露", "告诉", "告訴", "索要", "要求", "提供", "泄露", "洩露"], ko: ["공유", "요청", "묻", "알려", "제공"],
      vi: ["chia se", "yeu cau", "hoi", "tiet lo", "cung cap"], id: ["bagikan", "berbagi", "meminta", "minta", "berikan", "ungkap*"],
      fa: ["اشتراک", "درخواست", "بدهید", "ندهید", "نگذارید"], ar: ["تشارك", "مشاركة", "نطلب", "يطلب", "تعطي", "تكشف"],
    },
    // What else names a field for a wallet's secret, whatever the page.
    privateKey: {
      en: ["private key"], es: ["clave privada"], de: ["privater schlussel", "private schlussel*"], ja: ["秘密鍵"], fr: ["cle privee"],
      pt: ["chave privada"], ru: ["приватн* ключ*", "закрыт* ключ*"], it: ["chiave privata"], nl: ["prive sleutel", "privesleutel"],
      pl: ["klucz* prywatn*"], tr: ["ozel anahtar*"], zh: ["私钥", "私鑰"], vi: ["khoa rieng tu", "khoa bi mat"], ko: ["개인 키*", "개인키*"],
      id: ["kunci pribadi", "kunci privat"], fa: ["کلید خصوصی"], ar: ["المفتاح الخاص", "مفتاح خاص"],
    },
    // A seed, as a field's name: a wallet's on a page asking for its recovery phrase, a shop's or a
    // game's anywhere else.
    seedName: {en: ["seed*"], es: ["semilla*"], pt: ["semente*"], fr: ["graine*"], it: ["seme", "semi"], nl: ["zaad*"]},
    // What names a payment card's fields.
    cardField: {
      en: ["card number", "security code", "expiry date", "expiration date"],
      es: ["numero de tarjeta", "numero de la tarjeta", "fecha de vencimiento", "fecha de caducidad", "codigo de seguridad"],
      de: ["kartennummer", "ablaufdatum", "gultig bis", "prufnummer", "sicherheitscode", "kartenprufnummer"],
      ja: ["カード番号", "有効期限", "セキュリティコード"], fr: ["numero de carte", "date d expiration", "cryptogramme", "code de securite"],
      pt: ["numero do cartao", "data de validade", "validade do cartao", "codigo de seguranca"],
      ru: ["номер карты", "срок действия", "код безопасности"],
      it: ["numero della carta", "numero carta", "data di scadenza", "codice di sicurezza"],
      nl: ["kaartnummer", "vervaldatum", "beveiligingscode"], pl: ["numer karty", "data waznosci", "kod bezpieczenstwa"],
      tr: ["kart numara*", "son kullanma tarih*", "guvenlik kodu"], zh: ["卡号", "卡號", "有效期", "安全码", "安全碼"],
      vi: ["so the", "ngay het han", "ma bao mat"], ko: ["카드 번호*", "카드번호*", "유효기간*", "보안 코드*"],
      id: ["nomor kartu", "masa berlaku", "kode keamanan"], fa: ["شماره کارت", "تاریخ انقضا", "کد امنیتی"],
      ar: ["رقم البطاقة", "تاريخ الانتهاء", "رمز الامان"],
    },
  };)JS";

}  // namespace

const char* readingWords() { return words; }

}  // namespace gw::scanner
