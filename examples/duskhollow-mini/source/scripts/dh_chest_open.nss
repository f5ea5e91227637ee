// Supply chest OnOpen: refills the spare lantern once per reset.
void main()
{
    object oChest = OBJECT_SELF;
    if (GetItemPossessedBy(oChest, "DH_LANTERN") == OBJECT_INVALID)
        CreateItemOnObject("dh_lantern", oChest);
}
